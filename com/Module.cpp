/*
 * Caches class objects in the class table and hands out interfaces on them. Init must run first,
 * since GetClassObject walks the table it sets and enters a critical section it creates. A row's
 * object is made on first demand and kept in pCF until Term releases it and then deletes both
 * sections.
 */
#include "Module.h"

CComModule _Module;

HRESULT CComModule::Init(_ATL_OBJMAP_ENTRY* objMap, HINSTANCE hInstance) {
  m_hInst = hInstance;
  m_pObjMap = objMap;
  m_nLockCnt = 0;
  InitializeCriticalSection(&m_csObjMap);
  InitializeCriticalSection(&m_csWindowCreate);
  m_pCreateWndList = nullptr;
  return S_OK;
}

void CComModule::Term() {
  for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
    if (e->pCF) {
      IUnknown* cf = e->pCF;
      e->pCF = nullptr;
      cf->Release();
    }
  }
  DeleteCriticalSection(&m_csWindowCreate);
  DeleteCriticalSection(&m_csObjMap);
}

HRESULT CComModule::GetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
    if (!IsEqualCLSID(rclsid, *e->pclsid)) continue;
    if (!e->pCF) {
      // Tested again under the lock, so two threads asking at once share one.
      EnterCriticalSection(&m_csObjMap);
      HRESULT hr = S_OK;
      if (!e->pCF) {
        // Asking for IID_IUnknown leaves the table's one reference in pCF; the caller's own
        // reference comes from the QueryInterface below.
        hr = e->pfnGetClassObject(reinterpret_cast<void*>(e->pfnCreateInstance), IID_IUnknown,
                                  reinterpret_cast<void**>(&e->pCF));
      }
      LeaveCriticalSection(&m_csObjMap);
      if (FAILED(hr)) return hr;
    }
    return e->pCF ? e->pCF->QueryInterface(riid, ppv) : E_FAIL;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}
