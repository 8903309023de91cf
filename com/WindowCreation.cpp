// The module's window-creation registrations: an object that is about to make
// a window registers itself for its thread, and the window's first message
// takes the registration out again and binds the window to the object.
#include "Module.h"

void CComModule::AddCreateWndData(_AtlCreateWndData* pData, void* pObject) {
  pData->m_pThis = pObject;
  pData->m_dwThreadID = GetCurrentThreadId();
  EnterCriticalSection(&m_csWindowCreate);
  pData->m_pNext = m_pCreateWndList;
  m_pCreateWndList = pData;
  LeaveCriticalSection(&m_csWindowCreate);
}

void* CComModule::ExtractCreateWndData() {
  const DWORD thread = GetCurrentThreadId();
  void* object = nullptr;
  EnterCriticalSection(&m_csWindowCreate);
  // The newest registration of this thread first.
  for (_AtlCreateWndData** link = &m_pCreateWndList; *link; link = &(*link)->m_pNext) {
    _AtlCreateWndData* entry = *link;
    if (entry->m_dwThreadID == thread) {
      *link = entry->m_pNext;
      entry->m_pNext = nullptr;
      object = entry->m_pThis;
      break;
    }
  }
  LeaveCriticalSection(&m_csWindowCreate);
  return object;
}
