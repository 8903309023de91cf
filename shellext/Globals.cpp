// The DLL's process-wide objects, in the order they must be constructed
// (and, reversed, destroyed): the menu registry first, then the settings.
#include "menu/MenuRegistry.h"
#include "settings/Settings.h"

CMenuRegistry g_MenuRegistry;
CSettings g_Settings;
