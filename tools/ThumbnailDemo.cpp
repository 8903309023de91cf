// thumbnail_demo PICTURE OUT.bmp: draws PICTURE's thumbnail with the default
// settings and writes it to OUT.bmp. Answers 0 when it did, 1 when the
// picture could not be loaded, 2 on a usage or write error.
#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <vector>

#include "Module.h"
#include "thumbnail/ThumbnailRenderer.h"

namespace {

// Reads the pixels back as 24-bit rows, then writes file header, info header and rows in that
// order. The bitmap remains the caller's to delete.
bool SaveBitmap(HBITMAP bitmap, const wchar_t* path) {
  BITMAP bm{};
  if (!GetObjectW(bitmap, sizeof bm, &bm)) return false;
  BITMAPINFOHEADER ih{};
  ih.biSize = sizeof ih;
  ih.biWidth = bm.bmWidth;
  ih.biHeight = bm.bmHeight;  // bottom-up, as BMP files store it
  ih.biPlanes = 1;
  ih.biBitCount = 24;
  // DIB rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, and (15 + 3) & ~3 gives
  // 16.
  const DWORD stride = (bm.bmWidth * 3 + 3) & ~3u;
  std::vector<BYTE> bits(static_cast<size_t>(stride) * bm.bmHeight);
  HDC screen = GetDC(nullptr);
  // At 24 bits with DIB_RGB_COLORS there is no colour table to fill, so the bare header can stand
  // in for a BITMAPINFO.
  const int rows = GetDIBits(screen, bitmap, 0, bm.bmHeight, bits.data(),
                             reinterpret_cast<BITMAPINFO*>(&ih), DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (rows != bm.bmHeight) return false;
  BITMAPFILEHEADER fh{};
  fh.bfType = 0x4D42;
  // The pixels follow both headers directly: 14 + 40 = 54 bytes in.
  fh.bfOffBits = sizeof fh + sizeof ih;
  fh.bfSize = fh.bfOffBits + static_cast<DWORD>(bits.size());
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(f, &fh, sizeof fh, &written, nullptr) &&
                  WriteFile(f, &ih, sizeof ih, &written, nullptr) &&
                  WriteFile(f, bits.data(), static_cast<DWORD>(bits.size()), &written, nullptr);
  CloseHandle(f);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: thumbnail_demo PICTURE OUT.bmp\n");
    return 2;
  }
  _Module.Init(nullptr, GetModuleHandleW(nullptr));
  CoInitialize(nullptr);
  CThumbnailTarget target;
  // Copies at most MAX_PATH - 1 characters and the terminator; a longer path is cut short.
  lstrcpynW(target.m_path, argv[1], MAX_PATH);
  // Stays 1 unless rendering succeeds; then saving decides between 0 and 2.
  int rc = 1;
  if (RenderThumbnail(target)) {
    rc = SaveBitmap(target.m_bitmap, argv[2]) ? 0 : 2;
    DeleteObject(target.m_bitmap);
  } else {
    std::fprintf(stderr, "the picture could not be loaded\n");
  }
  CoUninitialize();
  _Module.Term();
  return rc;
}
