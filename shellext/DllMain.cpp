// Entry point and exports of Quorvel.dll.
#include <windows.h>
#include "ComObject.h"
#include "ExceptionBarrier.h"
#include "menu/CtxMenu.h"
#include "Module.h"
#include "menu/PopupHook.h"
#include "Quorvel_h.h"
#include "Registration.h"
#include "settings/Settings.h"

// The row ties the CLSID to its registration function and to the creators of its class factory and
// object; the all-null row ends the table.
static _ATL_OBJMAP_ENTRY ObjectMap[] = {
    {&CLSID_CtxMenu, UpdateRegistryCtxMenu, CComObjectCached<CComClassFactory>::CreateInstance,
     CComObject<CtxMenu>::CreateInstance, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

namespace {

void ProcessAttach(HINSTANCE hInstance) {
  _Module.Init(ObjectMap, hInstance);
  {
    CSettingsLock lock(g_Settings);
    g_Settings.Load();
  }
  AllocHookSlot();
  // The thread that loads the DLL gets no DLL_THREAD_ATTACH, so its slot is cleared here, after
  // the slot has been allocated.
  ClearThreadHookSlot();
}

void ProcessDetach() {
  {
    // The settings mutex still exists here: the C runtime destroys globals only after DllMain has
    // returned from the detach.
    CSettingsLock lock(g_Settings);
    g_Settings.SavePending();
  }
  FreeHookSlot();
  _Module.Term();
}

}  // namespace

// Runs under the loader lock; the settings mutex is the only thing it waits for.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD reason, LPVOID) {
  // An exception becomes FALSE, which makes the load fail on process attach; Windows ignores the
  // value for the other reasons.
  return qvcom::ExceptionBarrier<BOOL>(FALSE, FALSE, [&] {
    switch (reason) {
      case DLL_PROCESS_ATTACH:
        ProcessAttach(hInstance);
        break;
      case DLL_THREAD_ATTACH:
        ClearThreadHookSlot();
        break;
      case DLL_PROCESS_DETACH:
        ProcessDetach();
        break;
      default:
        break;
    }
    return TRUE;
  });
}

// S_FALSE keeps COM from unloading the DLL while the lock count is not zero.
STDAPI DllCanUnloadNow() { return _Module.GetLockCount() == 0 ? S_OK : S_FALSE; }
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return qvcom::ComBarrier([&] { return _Module.GetClassObject(rclsid, riid, ppv); });
}
STDAPI DllRegisterServer() {
  return qvcom::ComBarrier([] { return _Module.RegisterServer(TRUE); });
}
STDAPI DllUnregisterServer() {
  return qvcom::ComBarrier([] {
    _Module.UnregisterServer();
    return S_OK;
  });
}
