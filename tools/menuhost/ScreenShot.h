// Saves a rectangle of the screen as a 24-bit BMP file.
#pragma once
#include <windows.h>

bool SaveScreenRect(const RECT& rc, const wchar_t* path);
