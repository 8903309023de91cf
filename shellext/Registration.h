// The class's registration: runs the registration script, resource
// "REGISTRY" 101, in register (TRUE) or unregister (FALSE) mode.
#pragma once
#include <windows.h>

HRESULT WINAPI UpdateRegistryCtxMenu(BOOL bRegister);
