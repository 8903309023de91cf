// The DLL's one module object: instance handle, class table and lock count.
#pragma once
#include <windows.h>
#include <unknwn.h>

typedef HRESULT(WINAPI* PFNCREATORFUNC)(void* pv, REFIID riid, LPVOID* ppv);
typedef HRESULT(WINAPI* PFNUPDATEREGISTRY)(BOOL bRegister);
typedef LPCTSTR(WINAPI* PFNDESCRIPTION)();

// One row of the class table; a row of zeros ends the table.
struct _ATL_OBJMAP_ENTRY {
  const CLSID* pclsid;
  PFNUPDATEREGISTRY pfnUpdateRegistry;
  PFNCREATORFUNC pfnGetClassObject;  // creates the cached class object
  PFNCREATORFUNC pfnCreateInstance;  // creates one object; refuses aggregation
  IUnknown* pCF;                     // the cached class object, once made
  PFNDESCRIPTION pfnGetObjectDescription;
};

// Binds a window being created on this thread to the object that creates it.
struct _AtlCreateWndData {
  void* m_pThis;
  DWORD m_dwThreadID;
  _AtlCreateWndData* m_pNext;
};

class CComModule {
public:
  HRESULT Init(_ATL_OBJMAP_ENTRY* objMap, HINSTANCE hInstance);
  void Term();

  HINSTANCE GetModuleInstance() const { return m_hInst; }
  HINSTANCE GetResourceInstance() const { return m_hInst; }
  HINSTANCE GetTypeLibInstance() const { return m_hInst; }

  LONG Lock() { return InterlockedIncrement(&m_nLockCnt); }
  LONG Unlock() { return InterlockedDecrement(&m_nLockCnt); }
  LONG GetLockCount() const { return m_nLockCnt; }

  HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
  HRESULT RegisterServer(BOOL bRegTypeLib);
  HRESULT UnregisterServer();

  // Window-creation registrations, per thread.
  void AddCreateWndData(_AtlCreateWndData* pData, void* pObject);
  void* ExtractCreateWndData();

private:
  HINSTANCE m_hInst = nullptr;
  _ATL_OBJMAP_ENTRY* m_pObjMap = nullptr;
  volatile LONG m_nLockCnt = 0;
  CRITICAL_SECTION m_csObjMap;   // serialises creation of the cached class object
  CRITICAL_SECTION m_csWindowCreate;
  _AtlCreateWndData* m_pCreateWndList = nullptr;
};

extern CComModule _Module;
