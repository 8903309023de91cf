// The process-wide settings record, guarded by the settings mutex.
#pragma once
#include <windows.h>

class CSettings {
public:
  CSettings();           // defaults, and a new unnamed mutex
  virtual ~CSettings();  // closes the mutex; does not save

  void Lock();
  void Unlock();
  // Both are called with the lock held. Load reads the eight values of the
  // settings key (created if missing) over the fields; a missing value, or one
  // longer than its field, leaves the field as it was. Save writes all eight as
  // REG_BINARY and, when every one was written, clears the changed mark.
  void Load();
  void Save();
  // Saves only when the record holds changes that were never saved, so a
  // process that merely read the settings cannot revert another's change.
  void SaveIfChanged();
  // Marks the fields as changed in memory (the lock is held).
  void MarkChanged() { m_changed = true; }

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
  bool m_changed = false;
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
