// The DLL's process-wide objects, in the order they must be constructed
// (and, reversed, destroyed): the menu registry first, then the settings.
#include "Settings.h"

CSettings g_Settings;
