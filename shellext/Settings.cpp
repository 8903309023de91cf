// Placeholder until the settings store lands.
#include "Settings.h"
CSettings::CSettings() : ShowInfo(1), InfoFont(), ExpandBitmap(1), CustColor(), UseMenuColor(1),
  BackColor(0x00FFFFFF), mutex(CreateMutexA(nullptr, FALSE, nullptr)), ymax(200), xmax(200) {}
CSettings::~CSettings() { CloseHandle(mutex); }
// Waits without a time limit; the owning thread may lock again without blocking, but each Lock
// needs its own Unlock.
void CSettings::Lock() { WaitForSingleObject(mutex, INFINITE); }
void CSettings::Unlock() { ReleaseMutex(mutex); }
void CSettings::Load() {}
void CSettings::Save() {}
void CSettings::SaveIfChanged() {}
