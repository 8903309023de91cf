// Entry point and exports of Quorvel.dll.
#include <windows.h>
#include "ComObject.h"
#include "menu/CtxMenu.h"
#include "Module.h"
#include "menu/PopupHook.h"
#include "Quorvel_h.h"
#include "Registration.h"
#include "settings/Settings.h"

static _ATL_OBJMAP_ENTRY ObjectMap[] = {
    {&CLSID_CtxMenu, UpdateRegistryCtxMenu, CComObjectCached<CComClassFactory>::CreateInstance,
     CComObject<CtxMenu>::CreateInstance, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Runs under the loader lock; the settings mutex is the only thing it waits for.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: {
      _Module.Init(ObjectMap, hInstance);
      {
        CSettingsLock lock(g_Settings);
        g_Settings.Load();
      }
      AllocHookSlot();
      ClearThreadHookSlot();
      break;
    }
    case DLL_THREAD_ATTACH:
      ClearThreadHookSlot();
      break;
    case DLL_PROCESS_DETACH: {
      {
        CSettingsLock lock(g_Settings);
        g_Settings.SavePending();
      }
      FreeHookSlot();
      _Module.Term();
      break;
    }
    default:
      break;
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
