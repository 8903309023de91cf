// The class's registration: runs the registration script, resource
// "REGISTRY" 101, in register (TRUE) or unregister (FALSE) mode.
#pragma once
#include <windows.h>

HRESULT WINAPI UpdateRegistryCtxMenu(BOOL bRegister);

// The script's HKEY_CURRENT_USER part alone, registered for the calling
// user: for a user whose hive missed it because registration ran under
// another account (an administrator's, at the installer's elevation prompt).
HRESULT RegisterCurrentUserDefaults();
