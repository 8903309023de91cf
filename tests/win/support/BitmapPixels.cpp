/*
 * Copies GDI pixels into a plain array of 32-bit values so that tests can compare colours as
 * numbers. ReadBitmap has GetDIBits convert an existing bitmap, while ReadDc blits a rectangle
 * into a DIB section of its own and reads that memory directly. With no bitmap, or a width or
 * height of zero or less, the result stays empty.
 */
#include "BitmapPixels.h"

namespace qvtest {

BitmapPixels ReadBitmap(HBITMAP bitmap) {
  BitmapPixels p;
  BITMAP bm{};
  if (!bitmap || !GetObjectW(bitmap, sizeof bm, &bm)) return p;
  p.width = bm.bmWidth;
  p.height = bm.bmHeight;
  p.px.resize(size_t(p.width) * p.height);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = p.width;
  bi.bmiHeader.biHeight = -p.height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  GetDIBits(screen, bitmap, 0, p.height, p.px.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  for (uint32_t& v : p.px) v &= 0xFFFFFF;
  return p;
}

BitmapPixels ReadDc(HDC src, int x, int y, int w, int h) {
  BitmapPixels p;
  if (w <= 0 || h <= 0) return p;
  // A 32-bit DIB whatever `src` holds: a compatible bitmap of a memory DC
  // would take the format of the bitmap selected there.
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC mem = CreateCompatibleDC(src);
  HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (mem && dib) {
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, w, h, src, x, y, SRCCOPY);
    // GDI may batch the blit, so it is flushed before the pixels are read through `bits`.
    GdiFlush();
    const uint32_t* q = static_cast<const uint32_t*>(bits);
    p.width = w;
    p.height = h;
    p.px.assign(q, q + size_t(w) * h);
    for (uint32_t& v : p.px) v &= 0xFFFFFF;
    // A bitmap cannot be deleted properly while selected into a DC, so the old one goes back
    // first.
    SelectObject(mem, old);
  }
  if (dib) DeleteObject(dib);
  if (mem) DeleteDC(mem);
  return p;
}

}  // namespace qvtest
