#include "Module.h"

HRESULT CComModule::RegisterServer(BOOL) { return E_NOTIMPL; }
HRESULT CComModule::UnregisterServer() { return S_OK; }
