// Entry point and exports of Quorvel.dll.
#include <windows.h>
#include "Module.h"
#include "Quorvel_h.h"
#include "Registration.h"

static _ATL_OBJMAP_ENTRY ObjectMap[] = {
    {&CLSID_CtxMenu, UpdateRegistryCtxMenu, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    _Module.Init(ObjectMap, hInstance);
  } else if (reason == DLL_PROCESS_DETACH) {
    _Module.Term();
  }
  return TRUE;
}

STDAPI DllCanUnloadNow() { return _Module.GetLockCount() == 0 ? S_OK : S_FALSE; }
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _Module.GetClassObject(rclsid, riid, ppv);
}
STDAPI DllRegisterServer() { return _Module.RegisterServer(TRUE); }
STDAPI DllUnregisterServer() {
  _Module.UnregisterServer();
  return S_OK;
}
