#include "Registration.h"

HRESULT WINAPI UpdateRegistryCtxMenu(BOOL) { return E_NOTIMPL; }
