// The menu registry: which handler object owns which Quorvel submenu, for the
// whole process. The popup hook of any thread finds a submenu's object here.
#pragma once
#include <windows.h>
#include "containers/HashMap.h"

class CtxMenu;

class CMenuRegistry : public CHashMap {
public:
  CMenuRegistry();           // 17 buckets, identity hash; a new unnamed mutex
  ~CMenuRegistry() override;  // closes the mutex; registered objects are not touched

  // Every call below runs with the registry mutex held (CMenuRegistryLock).
  void Register(HMENU submenu, CtxMenu* owner);
  // Removes the pair only while it still names `owner`.
  void Unregister(HMENU submenu, CtxMenu* owner);
  CtxMenu* Find(HMENU menu);

  // Held for map operations only, never across a call out. A mutex that a
  // thread abandoned by ending is owned all the same (WAIT_ABANDONED).
  void Lock() { WaitForSingleObject(m_mutex, INFINITE); }
  void Unlock() { ReleaseMutex(m_mutex); }

private:
  HANDLE m_mutex;
};

extern CMenuRegistry g_MenuRegistry;

// Scoped hold of the registry mutex.
class CMenuRegistryLock {
public:
  explicit CMenuRegistryLock(CMenuRegistry& r) : m_r(r) { m_r.Lock(); }
  ~CMenuRegistryLock() { m_r.Unlock(); }
  CMenuRegistryLock(const CMenuRegistryLock&) = delete;
  CMenuRegistryLock& operator=(const CMenuRegistryLock&) = delete;
private:
  CMenuRegistry& m_r;
};
