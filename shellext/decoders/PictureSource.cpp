#include "decoders/PictureSource.h"

bool CDecodedPicture::Draw(HDC dc, const RECT& box, COLORREF background) {
  const int cx = box.right - box.left, cy = box.bottom - box.top;
  std::vector<uint32_t> pixels;
  if (!Decode(cx, cy, background, pixels)) return false;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = cx;
  bi.bmiHeader.biHeight = -cy;  // rows top first
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, box.left, box.top, cx, cy, 0, 0, 0, cy, pixels.data(), &bi, DIB_RGB_COLORS);
  return true;
}
