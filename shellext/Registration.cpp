#include "Registration.h"
#include <new>
#include <string>
#include "Module.h"
#include "Registrar.h"
#include "resource.h"

namespace {

HRESULT RunRegistrationScript(bool reg, const qvcom::RootKey* onlyRoot) {
  try {
    // The wide path from the system, so a folder whose name lies outside the
    // ANSI code page still registers the right file.
    const std::wstring path = ModuleFileName(_Module.GetModuleInstance());
    CRegObject registrar;
    HRESULT hr = registrar.AddReplacement(L"Module", path.c_str());
    if (FAILED(hr)) return hr;
    if (onlyRoot) registrar.OnlyRoot(*onlyRoot);
    return reg ? registrar.ResourceRegisterSz(path.c_str(), IDR_CTXMENU, L"REGISTRY")
               : registrar.ResourceUnregisterSz(path.c_str(), IDR_CTXMENU, L"REGISTRY");
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT WINAPI UpdateRegistryCtxMenu(BOOL bRegister) { return RunRegistrationScript(bRegister != FALSE, nullptr); }

HRESULT RegisterCurrentUserDefaults() {
  const qvcom::RootKey currentUser = qvcom::RootKey::CurrentUser;
  return RunRegistrationScript(true, &currentUser);
}
