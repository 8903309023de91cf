// The process-wide settings record, guarded by the settings mutex.
#pragma once
#include <windows.h>

// The eight stored values as a plain copy, for a reader that uses them
// without holding the lock (the renderer draws with it, the dialog shows it).
struct SettingsValues {
  BOOL ShowInfo;
  LOGFONTA InfoFont;
  BOOL ExpandBitmap;
  COLORREF CustColor[16];
  BOOL UseMenuColor;
  COLORREF BackColor;
  LONG ymax;
  LONG xmax;
};

class CSettings {
public:
  CSettings();           // defaults, and a new unnamed mutex
  virtual ~CSettings();  // closes the mutex; does not save

  // A mutex abandoned by a thread that ended while holding it is owned all
  // the same: every reader loads the stored values afresh, so nothing half
  // written by that thread outlives the next Load.
  void Lock();
  void Unlock();
  // All of these are called with the lock held. Load reads the eight values
  // of the settings key (created if missing) over the fields; a missing
  // value, or one longer than its field, leaves the field as it was, and so
  // does a value a failed Save left unwritten: the field is newer than the
  // key. Save writes all eight as REG_BINARY; what it cannot write stays
  // unsaved for the next Save or SavePending.
  void Load();
  void Save();
  // Writes only the values a failed Save left unwritten (at detach), so a
  // process never puts back what another process stored meanwhile.
  void SavePending();
  SettingsValues Values() const;
  void SetValues(const SettingsValues& v);

  // Takes the lock, loads and answers a copy: the values as stored now.
  SettingsValues ReadCurrent();
  // Takes the lock, sets every field and saves them: the dialog's OK.
  void StoreAll(const SettingsValues& v);

  BOOL ShowInfo;
  LOGFONTA InfoFont;
  BOOL ExpandBitmap;
  COLORREF CustColor[16];
  BOOL UseMenuColor;
  COLORREF BackColor;
  HANDLE mutex;
  LONG ymax;
  LONG xmax;

private:
  void Write(unsigned which);
  unsigned m_unsaved = 0;  // one bit per stored value, in stored order
};

extern CSettings g_Settings;

// Scoped hold of the settings mutex.
class CSettingsLock {
public:
  explicit CSettingsLock(CSettings& s) : m_s(s) { m_s.Lock(); }
  ~CSettingsLock() { m_s.Unlock(); }
  CSettingsLock(const CSettingsLock&) = delete;
  CSettingsLock& operator=(const CSettingsLock&) = delete;
private:
  CSettings& m_s;
};
