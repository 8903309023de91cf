// Saves a rectangle of the screen as a 24-bit BMP file, and finds a bitmap on it.
#pragma once
#include <windows.h>

bool SaveScreenRect(const RECT& rc, const wchar_t* path);

// Whether the screen shows BITMAP, pixel for pixel, somewhere inside AREA
// (screen coordinates): what a window has painted may reach the screen later.
bool ScreenShows(HBITMAP bitmap, const RECT& area);
