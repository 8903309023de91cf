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

// Beyond the decode budget a JPEG is unsupported; it is not handed to the
// system's loader, which would draw it as stored, on its side, with the stored
// size in its caption. Within the budget it comes out upright at its size as
// seen, however large.
TEST(JpegThumbnail, AboveTheBudgetUnsupportedNeverSideways) {
  struct Case {
    const char* what;
    const wchar_t* file;  // stored 4 : 3, turned a quarter (orientation 6) here
    LONG xmax, ymax;
    bool drawn;
    int cx, cy;
  } cases[] = {
      // Unlimited, 3000 x 4000: its bitmap alone would take 48 MB.
      {"4000 x 3000 at no limits", L"size-4000x3000.jpg", 0, 0, false, 0, 0},
      {"4000 x 3000 fitted", L"size-4000x3000.jpg", 200, 200, true, 150, 200},
      {"1600 x 1200 at no limits", L"size-1600x1200.jpg", 0, 0, true, 1200, 1600},
  };
  Render(Picture(L"baseline.jpg"), 200, 200, TRUE);  // the system's caches filled
  const DWORD before = qvtest::CurrentGuiCounts().gdi;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes jpeg = ReadAll(Picture(c.file));
    ASSERT_GT(jpeg.size(), 1000u);
    TempJpeg file(WithOrientation(jpeg, 6));
    const Rendered r = Render(file.Path(), c.xmax, c.ymax, TRUE);
    EXPECT_EQ(r.ok != FALSE, c.drawn);
    if (!c.drawn) {
      EXPECT_TRUE(r.px.empty()) << "drawn at " << r.cx << " x " << r.cy;
      continue;
    }
    EXPECT_EQ(r.cx, c.cx);
    EXPECT_EQ(r.cy, c.cy);
    EXPECT_EQ(Quarters(r), "BRWG");
  }
  EXPECT_EQ(qvtest::CurrentGuiCounts().gdi, before);
}

// Broken JPEGs, and a file with a JPEG name that is none, each get the
// thumbnail of the first source that reads them, or none, and leak nothing.
// Cut short in its scan, a JPEG shows the rows that were there: the system's
// loader reads no JPEG cut short, so this is the decoder's. A bitmap named .jpg
// is no JPEG to the decoder and falls through to the next loader, which alone
// reads it. A JPEG whose second scan names a component the frame lacks fails in
// the decoder after its header read well; the system's loader and the imaging
// component decode JPEGs with the same library under Wine and fail on it as
// well, so it is unsupported. A text file with a JPEG name is no picture at all.
TEST(JpegThumbnail, BrokenJpegs) {
  const Bytes jpeg = ReadAll(Picture(L"size-800x600.jpg"));
  ASSERT_GT(jpeg.size(), 1000u);
  Bytes badScan = ReadAll(Picture(L"progressive.jpg"));
  size_t secondSos = 0;
  for (size_t i = 2, seen = 0; i + 5 < badScan.size() && !secondSos; ++i)
    if (badScan[i] == 0xFF && badScan[i + 1] == 0xDA && ++seen == 2) secondSos = i;
  ASSERT_NE(secondSos, 0u);
  badScan[secondSos + 5] = 0x77;  // the first component selector of that scan
  const Bytes bitmap = ReadAll(Picture(L"quad.bmp"));
  ASSERT_EQ(bitmap.size() > 2 ? bitmap[0] : 0, 'B');

  struct Case {
    const char* what;
    Bytes file;
    const char* quarters;  // of the 200 x 150 thumbnail ('?' any), nullptr for none
  } cases[] = {
      {"JPEG cut in half", Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)), "RG??"},
      {"bitmap named .jpg", bitmap, "RGBW"},
      {"JPEG whose second scan is broken", badScan, nullptr},
      {"text named .jpg", ReadAll(Picture(L"text.jpg")), nullptr},
  };
  Render(Picture(L"baseline.jpg"), 200, 200, TRUE);  // the system's caches filled
  const DWORD before = qvtest::CurrentGuiCounts().gdi;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.file.empty());
    TempJpeg file(c.file);
    const Rendered r = Render(file.Path(), 200, 200, TRUE);
    if (!c.quarters) {
      EXPECT_FALSE(r.ok);
      EXPECT_TRUE(r.px.empty());
      continue;
    }
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.cx, 200);
    ASSERT_EQ(r.cy, 150);
    std::string seen = Quarters(r);
    for (size_t i = 0; i < 4; ++i)
      if (c.quarters[i] == '?') seen[i] = '?';
    EXPECT_EQ(seen, c.quarters) << "as seen: " << Quarters(r);
  }
  EXPECT_EQ(qvtest::CurrentGuiCounts().gdi, before);
}

}  // namespace
