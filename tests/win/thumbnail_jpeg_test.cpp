// JPEG thumbnails through the renderer: the picture as seen (EXIF orientation)
// at the fitted size, and JPEGs the decoder cannot finish still handled.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Narrow.h"
#include "PictureBytes.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "ThumbnailRendering.h"

namespace {

using qvtest::Bytes;
using qvtest::Narrow;
using qvtest::ReadFileBytes;
using qvtest::RenderedThumbnail;
using qvtest::RenderPictureOnly;
using qvtest::WithOrientation;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new qvtest::RendererEnvironment);

std::wstring Picture(const wchar_t* name) { return qvtest::FolderFromEnvironment("QV_JPEG_DIR") + name; }

char Quarter(uint32_t px) {
  const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
  if (r > 200 && g > 200 && b > 200) return 'W';
  if (r > 170 && g < 70 && b < 70) return 'R';
  if (g > 150 && r < 70 && b < 70) return 'G';
  if (b > 170 && r < 70 && g < 70) return 'B';
  return '?';
}

std::string Quarters(const RenderedThumbnail& r) {
  std::string s;
  for (int y : {r.height / 4, r.height * 3 / 4})
    for (int x : {r.width / 4, r.width * 3 / 4}) s += Quarter(r.At(x, y));
  return s;
}

// Stored as red green / blue white, 400 x 300; each orientation is drawn as seen.
TEST(JpegThumbnail, DrawnAsSeenAtTheFittedSize) {
  const Bytes jpeg = ReadFileBytes(Picture(L"baseline.jpg"));
  ASSERT_GT(jpeg.size(), 100u);
  const char* const seen[] = {"", "RGBW", "GRWB", "WBGR", "BWRG", "RBGW", "BRWG", "WGBR", "GWRB"};
  for (int o = 1; o <= 8; ++o) {
    const qvtest::ScratchFile file(WithOrientation(jpeg, o), L"qvt", L".jpg");
    const RenderedThumbnail r = RenderPictureOnly(file.Path(), {200, 200, TRUE});
    ASSERT_TRUE(r.result) << o;
    // 400 x 300 fits to 200 x 150; turned, 300 x 400 fits to 150 x 200.
    EXPECT_EQ(r.width, o >= 5 ? 150 : 200) << o;
    EXPECT_EQ(r.height, o >= 5 ? 200 : 150) << o;
    EXPECT_EQ(Quarters(r), seen[o]) << "orientation " << o;
  }
}

TEST(JpegThumbnail, SmallPictureEnlargedOnlyWithExpandBitmap) {
  const RenderedThumbnail expanded = RenderPictureOnly(Picture(L"size-100x75.jpg"), {200, 200, TRUE});
  ASSERT_TRUE(expanded.result);
  EXPECT_EQ(expanded.width, 200);
  EXPECT_EQ(expanded.height, 150);
  EXPECT_EQ(Quarters(expanded), "RGBW");
  const RenderedThumbnail natural = RenderPictureOnly(Picture(L"size-100x75.jpg"), {200, 200, FALSE});
  ASSERT_TRUE(natural.result);
  EXPECT_EQ(natural.width, 100);
  EXPECT_EQ(natural.height, 75);
  EXPECT_EQ(Quarters(natural), "RGBW");
}

TEST(JpegThumbnail, EveryEncodingAndScale) {
  for (const wchar_t* name : {L"progressive.jpg", L"cmyk.jpg", L"restart.jpg", L"size-1600x1200.jpg",
                              L"size-800x600.jpg", L"size-200x150.jpg"}) {
    const RenderedThumbnail r = RenderPictureOnly(Picture(name), {200, 200, TRUE});
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.width, 200);
    EXPECT_EQ(r.height, 150);
    EXPECT_EQ(Quarters(r), "RGBW") << Narrow(name);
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
  RenderPictureOnly(Picture(L"baseline.jpg"), {200, 200, TRUE});  // the system's caches filled
  const DWORD before = qvtest::CurrentGuiCounts().gdi;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes jpeg = ReadFileBytes(Picture(c.file));
    ASSERT_GT(jpeg.size(), 1000u);
    const qvtest::ScratchFile file(WithOrientation(jpeg, 6), L"qvt", L".jpg");
    const RenderedThumbnail r = RenderPictureOnly(file.Path(), {c.xmax, c.ymax, TRUE});
    EXPECT_EQ(r.result != FALSE, c.drawn);
    if (!c.drawn) {
      EXPECT_TRUE(r.px.empty()) << "drawn at " << r.width << " x " << r.height;
      continue;
    }
    EXPECT_EQ(r.width, c.cx);
    EXPECT_EQ(r.height, c.cy);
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
  const Bytes jpeg = ReadFileBytes(Picture(L"size-800x600.jpg"));
  ASSERT_GT(jpeg.size(), 1000u);
  Bytes badScan = ReadFileBytes(Picture(L"progressive.jpg"));
  size_t secondSos = 0;
  for (size_t i = 2, seen = 0; i + 5 < badScan.size() && !secondSos; ++i)
    if (badScan[i] == 0xFF && badScan[i + 1] == 0xDA && ++seen == 2) secondSos = i;
  ASSERT_NE(secondSos, 0u);
  badScan[secondSos + 5] = 0x77;  // the first component selector of that scan
  const Bytes bitmap = ReadFileBytes(Picture(L"quad.bmp"));
  ASSERT_EQ(bitmap.size() > 2 ? bitmap[0] : 0, 'B');

  struct Case {
    const char* what;
    Bytes file;
    const char* quarters;  // of the 200 x 150 thumbnail ('?' any), nullptr for none
  } cases[] = {
      {"JPEG cut in half", Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)), "RG??"},
      {"bitmap named .jpg", bitmap, "RGBW"},
      {"JPEG whose second scan is broken", badScan, nullptr},
      {"text named .jpg", ReadFileBytes(Picture(L"text.jpg")), nullptr},
  };
  RenderPictureOnly(Picture(L"baseline.jpg"), {200, 200, TRUE});  // the system's caches filled
  const DWORD before = qvtest::CurrentGuiCounts().gdi;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.file.empty());
    const qvtest::ScratchFile file(c.file, L"qvt", L".jpg");
    const RenderedThumbnail r = RenderPictureOnly(file.Path(), {200, 200, TRUE});
    if (!c.quarters) {
      EXPECT_FALSE(r.result);
      EXPECT_TRUE(r.px.empty());
      continue;
    }
    ASSERT_TRUE(r.result);
    ASSERT_EQ(r.width, 200);
    ASSERT_EQ(r.height, 150);
    std::string seen = Quarters(r);
    for (size_t i = 0; i < 4; ++i)
      if (c.quarters[i] == '?') seen[i] = '?';
    EXPECT_EQ(seen, c.quarters) << "as seen: " << Quarters(r);
  }
  EXPECT_EQ(qvtest::CurrentGuiCounts().gdi, before);
}

}  // namespace
