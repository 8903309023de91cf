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

HRESULT CComModule::GetClassObject(REFCLSID, REFIID, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}
