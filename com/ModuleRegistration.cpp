// DllRegisterServer / DllUnregisterServer of the module: the class table's
// update-registry functions, then the type library.
#include <new>
#include <string>
#include "Module.h"
#include "Registrar.h"

namespace {

// Registers the type library held as resource TYPELIB 1 of MODULE's file, or
// else in the file of the same name with the extension ".tlb".
HRESULT RegisterModuleTypeLib(HINSTANCE module) {
  try {
    std::wstring path = ModuleFileName(module);
    ITypeLib* typeLib = nullptr;
    HRESULT hr = LoadTypeLib(path.c_str(), &typeLib);
    if (FAILED(hr)) {
      // Only a dot inside the file name starts an extension.
      const std::size_t nameStart = path.find_last_of(L"\\/:") + 1;
      const std::size_t dot = path.rfind(L'.');
      if (dot != std::wstring::npos && dot >= nameStart) path.erase(dot);
      path += L".tlb";
      hr = LoadTypeLib(path.c_str(), &typeLib);
      if (FAILED(hr)) return hr;
    }
    const std::size_t sep = path.find_last_of(L"\\/:");
    const std::wstring helpDir = sep == std::wstring::npos ? std::wstring() : path.substr(0, sep + 1);
    hr = RegisterTypeLib(typeLib, const_cast<LPOLESTR>(path.c_str()),
                         helpDir.empty() ? nullptr : const_cast<LPOLESTR>(helpDir.c_str()));
    typeLib->Release();
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Entries whose description function gives null take part in registration.
bool TakesPart(const _ATL_OBJMAP_ENTRY& e) {
  return e.pfnUpdateRegistry && (!e.pfnGetObjectDescription || !e.pfnGetObjectDescription());
}

}  // namespace

HRESULT CComModule::RegisterServer(BOOL bRegTypeLib) {
  for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
    if (!TakesPart(*e)) continue;
    const HRESULT hr = e->pfnUpdateRegistry(TRUE);
    if (FAILED(hr)) return hr;
  }
  return bRegTypeLib ? RegisterModuleTypeLib(GetTypeLibInstance()) : S_OK;
}

HRESULT CComModule::UnregisterServer() {
  // Every failure is ignored, and the type library stays registered.
  for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e)
    if (TakesPart(*e)) e->pfnUpdateRegistry(FALSE);
  return S_OK;
}
