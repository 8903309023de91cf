// Resource numbers and control identifiers of Quorvel.dll.
#pragma once

// String 101: the per-user settings key; "REGISTRY" 101: the registration script.
#define IDS_SETTINGS_KEY 101
#define IDR_CTXMENU 101

// Settings dialog and its controls; the help text of a control is the string
// whose number is the control's identifier.
#define IDD_SETTINGS 201
#define IDC_XMAX 201
#define IDC_YMAX 202
#define IDC_USE_MENU_COLOR 203
#define IDC_COLOR_BUTTON 204
#define IDC_EXPAND_BITMAP 206
#define IDC_FONT_BUTTON 207
#define IDC_SHOW_INFO 208
