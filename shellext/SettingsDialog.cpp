/*
 * Defines the settings command as a call that returns at once.
 */
#include "SettingsDialog.h"

void RunSettingsCommand() {}
