#include "Registration.h"
#include <new>
#include <string>
#include "Module.h"
#include "Registrar.h"
#include "resource.h"

HRESULT WINAPI UpdateRegistryCtxMenu(BOOL bRegister) {
  try {
    // The wide path from the system, so a folder whose name lies outside the
    // ANSI code page still registers the right file.
    const std::wstring path = ModuleFileName(_Module.GetModuleInstance());
    CRegObject registrar;
    HRESULT hr = registrar.AddReplacement(L"Module", path.c_str());
    if (FAILED(hr)) return hr;
    return bRegister ? registrar.ResourceRegisterSz(path.c_str(), IDR_CTXMENU, L"REGISTRY")
                     : registrar.ResourceUnregisterSz(path.c_str(), IDR_CTXMENU, L"REGISTRY");
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
