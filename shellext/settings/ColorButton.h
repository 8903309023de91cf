// The settings dialog's colour button: an owner-drawn push button that shows
// its caption followed by a square swatch of the chosen colour.
#pragma once
#include <windows.h>

// Draws control 204 for WM_DRAWITEM (other controls are left alone) and
// answers 0. `dis->rcItem` is shrunk to the inside of the button's edge.
LRESULT DrawColorButton(UINT id, DRAWITEMSTRUCT* dis, COLORREF color);
