// A bitmap's pixels read back through GetDIBits, for checking what was drawn.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

namespace qvtest {

struct BitmapPixels {
  int width = 0, height = 0;
  std::vector<uint32_t> px;  // 0x00RRGGBB, rows from the top
  uint32_t At(int x, int y) const { return px[size_t(y) * width + x]; }
};

// At 32 bits a pixel, the fourth byte cleared (GDI leaves it undefined);
// empty when `bitmap` is none.
BitmapPixels ReadBitmap(HBITMAP bitmap);

// The w x h pixels of `src` from (x, y), copied out with BitBlt (a window's or
// the screen's DC has no bitmap to read); the same format as ReadBitmap.
BitmapPixels ReadDc(HDC src, int x, int y, int w, int h);

}  // namespace qvtest
