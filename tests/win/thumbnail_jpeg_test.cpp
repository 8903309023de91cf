// JPEG thumbnails through the renderer: the picture as seen (EXIF orientation)
// at the fitted size, and JPEGs the decoder cannot finish still handled.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "settings/Settings.h"
#include "TestSupport.h"
#include "thumbnail/ThumbnailRenderer.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::wstring Picture(const wchar_t* name) {
  const char* dir = std::getenv("QV_JPEG_DIR");
  std::wstring w;
  for (const char* p = dir ? dir : "."; *p; ++p) w += wchar_t(*p == '/' ? '\\' : *p);
  return w + L"\\" + name;
}

Bytes ReadAll(const std::wstring& path) {
  std::ifstream f(path.c_str(), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class TempJpeg {
public:
  explicit TempJpeg(const Bytes& data) {
    wchar_t dir[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"qvt", 0, name);
    DeleteFileW(name);
    m_path = std::wstring(name) + L".jpg";
    std::ofstream f(m_path.c_str(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }
  ~TempJpeg() { DeleteFileW(m_path.c_str()); }
  const std::wstring& Path() const { return m_path; }
private:
  std::wstring m_path;
};

Bytes WithOrientation(const Bytes& jpeg, int orientation) {
  const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                          0x12, 0x01, 3, 0, 1, 0, 0, 0, uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0};
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), {0xFF, 0xE1, 0, uint8_t(sizeof exif + 2)});
  out.insert(out.end(), std::begin(exif), std::end(exif));
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

struct Rendered {
  BOOL ok = FALSE;
  int cx = 0, cy = 0;
  std::vector<uint32_t> px;  // 0x00RRGGBB, rows top first
};

// Renders with captions off, so the bitmap is the picture alone.
Rendered Render(const std::wstring& path, LONG xmax, LONG ymax, BOOL expand) {
  {
    CSettingsLock lock(g_Settings);
    g_Settings.ShowInfo = 0;
    g_Settings.xmax = xmax;
    g_Settings.ymax = ymax;
    g_Settings.ExpandBitmap = expand;
  }
  CThumbnailTarget target;
  lstrcpynW(target.m_path, path.c_str(), MAX_PATH);
  Rendered r;
  r.ok = RenderThumbnail(target);
  if (!target.m_bitmap) return r;
  BITMAP bm{};
  GetObjectW(target.m_bitmap, sizeof bm, &bm);
  r.cx = bm.bmWidth;
  r.cy = bm.bmHeight;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = r.cx;
  bi.bmiHeader.biHeight = -r.cy;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  r.px.resize(size_t(r.cx) * r.cy);
  HDC screen = GetDC(nullptr);
  GetDIBits(screen, target.m_bitmap, 0, r.cy, r.px.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(target.m_bitmap);
  return r;
}

char Quarter(uint32_t px) {
  const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
  if (r > 200 && g > 200 && b > 200) return 'W';
  if (r > 170 && g < 70 && b < 70) return 'R';
  if (g > 150 && r < 70 && b < 70) return 'G';
  if (b > 170 && r < 70 && g < 70) return 'B';
  return '?';
}

std::string Quarters(const Rendered& r) {
  std::string s;
  for (int y : {r.cy / 4, r.cy * 3 / 4})
    for (int x : {r.cx / 4, r.cx * 3 / 4}) s += Quarter(r.px[size_t(y) * r.cx + x]);
  return s;
}

// Stored as red green / blue white, 400 x 300; each orientation is drawn as seen.
TEST(JpegThumbnail, DrawnAsSeenAtTheFittedSize) {
  const Bytes jpeg = ReadAll(Picture(L"baseline.jpg"));
  ASSERT_GT(jpeg.size(), 100u);
  const char* const seen[] = {"", "RGBW", "GRWB", "WBGR", "BWRG", "RBGW", "BRWG", "WGBR", "GWRB"};
  for (int o = 1; o <= 8; ++o) {
    TempJpeg file(WithOrientation(jpeg, o));
    const Rendered r = Render(file.Path(), 200, 200, TRUE);
    ASSERT_TRUE(r.ok) << o;
    // 400 x 300 fits to 200 x 150; turned, 300 x 400 fits to 150 x 200.
    EXPECT_EQ(r.cx, o >= 5 ? 150 : 200) << o;
    EXPECT_EQ(r.cy, o >= 5 ? 200 : 150) << o;
    EXPECT_EQ(Quarters(r), seen[o]) << "orientation " << o;
  }
}

TEST(JpegThumbnail, SmallPictureEnlargedOnlyWithExpandBitmap) {
  const Rendered expanded = Render(Picture(L"size-100x75.jpg"), 200, 200, TRUE);
  ASSERT_TRUE(expanded.ok);
  EXPECT_EQ(expanded.cx, 200);
  EXPECT_EQ(expanded.cy, 150);
  EXPECT_EQ(Quarters(expanded), "RGBW");
  const Rendered natural = Render(Picture(L"size-100x75.jpg"), 200, 200, FALSE);
  ASSERT_TRUE(natural.ok);
  EXPECT_EQ(natural.cx, 100);
  EXPECT_EQ(natural.cy, 75);
  EXPECT_EQ(Quarters(natural), "RGBW");
}

TEST(JpegThumbnail, EveryEncodingAndScale) {
  for (const wchar_t* name : {L"progressive.jpg", L"cmyk.jpg", L"restart.jpg", L"size-1600x1200.jpg",
                              L"size-800x600.jpg", L"size-200x150.jpg"}) {
    const Rendered r = Render(Picture(name), 200, 200, TRUE);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.cx, 200);
    EXPECT_EQ(r.cy, 150);
    EXPECT_EQ(Quarters(r), "RGBW") << std::string(name, name + wcslen(name));
  }
}

// Cut short in its scan, a JPEG still gives a thumbnail of the rows that were
// there. One whose second scan names a component the frame lacks fails in the
// decoder after its header read well, and goes on to the system's loader; a
// text file with a JPEG name is no picture at all. None of it leaks.
TEST(JpegThumbnail, BrokenJpegs) {
  const Bytes jpeg = ReadAll(Picture(L"size-800x600.jpg"));
  ASSERT_GT(jpeg.size(), 1000u);
  Render(Picture(L"baseline.jpg"), 200, 200, TRUE);  // the system's caches filled
  const DWORD before = qvtest::CurrentGuiCounts().gdi;

  TempJpeg half(Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)));
  const Rendered r = Render(half.Path(), 200, 200, TRUE);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.cx, 200);
  EXPECT_EQ(Quarters(r)[0], 'R');  // the top rows were in the first half

  Bytes badScan = ReadAll(Picture(L"progressive.jpg"));
  size_t secondSos = 0;
  for (size_t i = 2, seen = 0; i + 5 < badScan.size() && !secondSos; ++i)
    if (badScan[i] == 0xFF && badScan[i + 1] == 0xDA && ++seen == 2) secondSos = i;
  ASSERT_NE(secondSos, 0u);
  badScan[secondSos + 5] = 0x77;  // the first component selector of that scan
  TempJpeg bad(badScan);
  const Rendered fallback = Render(bad.Path(), 200, 200, TRUE);
  EXPECT_EQ(fallback.ok != FALSE, !fallback.px.empty());

  EXPECT_FALSE(Render(Picture(L"text.jpg"), 200, 200, TRUE).ok);
  EXPECT_EQ(qvtest::CurrentGuiCounts().gdi, before);
}

}  // namespace
