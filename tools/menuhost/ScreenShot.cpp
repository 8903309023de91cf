/*
 * Copies screen pixels into a DIB section, whose memory the program can read directly, and either
 * writes them out as a BMP or searches them for a given bitmap. Both functions borrow the screen's
 * device context and release it before returning; they share no state.
 */
#include "ScreenShot.h"
#include <vector>

bool SaveScreenRect(const RECT& rc, const wchar_t* path) {
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;  // bottom-up, as a BMP file stores it
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = dib != nullptr;
  if (ok) {
    HGDIOBJ old = SelectObject(mem, dib);
    ok = BitBlt(mem, 0, 0, w, h, screen, rc.left, rc.top, SRCCOPY) != FALSE;
    // GDI may batch the copy; it has to be finished before bits is read.
    GdiFlush();
    // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 and takes 16.
    const DWORD imageSize = ((w * 3 + 3) & ~3) * h;
    BITMAPFILEHEADER fh = {};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof(fh) + sizeof(bi.bmiHeader);
    fh.bfSize = fh.bfOffBits + imageSize;
    // Without a successful copy no file is opened, so an existing one at PATH keeps its content.
    HANDLE f = ok ? CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                  : INVALID_HANDLE_VALUE;
    ok = f != INVALID_HANDLE_VALUE;
    if (ok) {
      DWORD written;
      ok = WriteFile(f, &fh, sizeof(fh), &written, nullptr) &&
           WriteFile(f, &bi.bmiHeader, sizeof(bi.bmiHeader), &written, nullptr) &&
           WriteFile(f, bits, imageSize, &written, nullptr);
      CloseHandle(f);
    }
    // The bitmap has to leave the device context before it can be deleted.
    SelectObject(mem, old);
    DeleteObject(dib);
  }
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ok;
}

bool ScreenShows(HBITMAP bitmap, const RECT& area) {
  BITMAP bm;
  if (!GetObjectW(bitmap, sizeof(bm), &bm)) return false;
  const int bw = bm.bmWidth, bh = bm.bmHeight;
  const int aw = area.right - area.left, ah = area.bottom - area.top;
  if (bw <= 0 || bh <= 0 || bw > aw || bh > ah) return false;

  // Both as top-down 32-bit pixels.
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biWidth = bw;
  // A negative height puts the top row first, so pixel (x, y) is at y * width + x.
  bi.bmiHeader.biHeight = -bh;
  HDC screen = GetDC(nullptr);
  std::vector<DWORD> face(static_cast<size_t>(bw) * bh);
  bool found = GetDIBits(screen, bitmap, 0, bh, face.data(), &bi, DIB_RGB_COLORS) == bh;
  bi.bmiHeader.biWidth = aw;
  bi.bmiHeader.biHeight = -ah;
  void* bits = nullptr;
  HBITMAP dib = found ? CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  found = false;
  if (dib) {
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(mem, dib);
    if (BitBlt(mem, 0, 0, aw, ah, screen, area.left, area.top, SRCCOPY)) {
      GdiFlush();
      const DWORD* shown = static_cast<const DWORD*>(bits);
      // A grid of samples is enough to tell the picture from anything else.
      const int step = 3;
      // Tries the placements inside AREA one by one: a 100x40 bitmap in 110x50 has 11 x 11 = 121.
      // The comparison takes every third row and column, ignores the top byte, which holds no
      // colour, and stops at the first difference.
      for (int dy = 0; dy + bh <= ah && !found; ++dy) {
        for (int dx = 0; dx + bw <= aw && !found; ++dx) {
          bool same = true;
          for (int y = 0; y < bh && same; y += step)
            for (int x = 0; x < bw && same; x += step)
              same = ((face[y * bw + x] ^ shown[(dy + y) * aw + dx + x]) & 0xFFFFFF) == 0;
          found = same;
        }
      }
    }
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(dib);
  }
  ReleaseDC(nullptr, screen);
  return found;
}
