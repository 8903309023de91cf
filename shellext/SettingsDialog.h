// The settings dialog, "Quorvelの設定".
#pragma once
#include <windows.h>

// The settings command: shows the dialog modally, owned by the window that is
// active on the calling thread, and returns when it has closed.
void RunSettingsCommand();
