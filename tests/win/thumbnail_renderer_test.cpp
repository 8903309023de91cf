// The renderer against the real picture loader and GDI: real picture files
// are rendered and the bitmaps read back pixel by pixel.
#include <windows.h>
#include <ole2.h>
#include <olectl.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "BitmapPixels.h"
#include "ByteWriter.h"
#include "decoders/DecodeBudget.h"
#include "PictureBytes.h"
#include "PixelCompare.h"
#include "settings/Settings.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "thumbnail/ThumbnailRenderer.h"
#include "ThumbnailRendering.h"

namespace {

using qvtest::Bytes;
using qvtest::Put16;
using qvtest::Put32;
using qvtest::ReadFileBytes;
using qvtest::RendererPicture;
using qvtest::RgbOfColorRef;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new qvtest::RendererEnvironment);
const qvtest::ScratchFolder kScratch(L"qvrender");  // this run's own folder for the files the tests write

// --- files -----------------------------------------------------------------

constexpr COLORREF kIconColor = RGB(0, 160, 0);
constexpr COLORREF kMetafileColor = RGB(32, 96, 224);

// A 32 x 32 icon (type 1) or cursor (type 2) whose middle 16 x 16 square
// alone is opaque, in the icon colour.
Bytes MaskedIcon(uint16_t type) { return qvtest::MaskedIcon(type, RgbOfColorRef(kIconColor)); }

// A placeable metafile made by GDI: a frame of 160 x 120 units at 96 units an
// inch with a filled rectangle in its middle, transparent around it.
Bytes Metafile(int16_t frameWidth = 160, int16_t frameHeight = 120, uint16_t unitsPerInch = 96) {
  HDC dc = CreateMetaFileW(nullptr);
  // As drawing programs write them: the metafile sets its own window, the
  // player maps it onto the destination rectangle.
  SetWindowOrgEx(dc, 0, 0, nullptr);
  SetWindowExtEx(dc, frameWidth, frameHeight, nullptr);
  HBRUSH brush = CreateSolidBrush(kMetafileColor);
  SelectObject(dc, GetStockObject(NULL_PEN));
  SelectObject(dc, brush);
  Rectangle(dc, frameWidth / 4, frameHeight / 4, frameWidth * 3 / 4 + 1, frameHeight * 3 / 4 + 1);
  HMETAFILE mf = CloseMetaFile(dc);
  DeleteObject(brush);
  const UINT size = GetMetaFileBitsEx(mf, 0, nullptr);
  Bytes b(22 + size, 0);
  GetMetaFileBitsEx(mf, size, &b[22]);
  DeleteMetaFile(mf);
  Put32(b, 0, 0x9AC6CDD7u);
  Put16(b, 10, frameWidth);
  Put16(b, 12, frameHeight);
  Put16(b, 14, unitsPerInch);
  qvtest::SealPlaceableHeader(b);
  return b;
}

// An enhanced metafile of its header and end record alone. The loader takes
// the picture's size from the frame (HIMETRIC), however it lies.
Bytes FramedEnhMetafile(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Bytes b(88 + 20, 0);
  Put32(b, 0, 1);  // EMR_HEADER
  Put32(b, 4, 88);
  Put32(b, 16, 99);  // bounds in device pixels
  Put32(b, 20, 99);
  Put32(b, 24, static_cast<uint32_t>(left));
  Put32(b, 28, static_cast<uint32_t>(top));
  Put32(b, 32, static_cast<uint32_t>(right));
  Put32(b, 36, static_cast<uint32_t>(bottom));
  Put32(b, 40, 0x464D4520);  // " EMF"
  Put32(b, 44, 0x10000);
  Put32(b, 48, static_cast<uint32_t>(b.size()));
  Put32(b, 52, 2);   // records
  Put16(b, 56, 1);   // handles
  Put32(b, 72, 1024);  // the reference device, pixels and millimetres
  Put32(b, 76, 768);
  Put32(b, 80, 320);
  Put32(b, 84, 240);
  Put32(b, 88, 14);  // EMR_EOF
  Put32(b, 92, 20);
  Put32(b, 100, 16);
  Put32(b, 104, 20);
  return b;
}

// A grey TIFF whose one strip holds 64 bytes, whatever size its header claims.
Bytes ClaimingTiff(uint32_t width, uint32_t height) {
  struct Entry { uint16_t tag, type; uint32_t value; };
  const Entry entries[] = {
      {256, 4, width}, {257, 4, height}, {258, 3, 8}, {259, 3, 1},   // sizes, 8 bits, no compression
      {262, 3, 1},     {273, 4, 200},    {277, 3, 1}, {278, 4, height}, {279, 4, 64},  // one strip at 200
  };
  Bytes b(200 + 64, 0);
  b[0] = 'I';
  b[1] = 'I';
  Put16(b, 2, 42);
  Put32(b, 4, 8);
  Put16(b, 8, static_cast<uint32_t>(std::size(entries)));
  size_t at = 10;
  for (const Entry& e : entries) {
    Put16(b, at, e.tag);
    Put16(b, at + 2, e.type);
    Put32(b, at + 4, 1);
    Put32(b, at + 8, e.value);  // a SHORT sits in the low half
    at += 12;
  }
  for (size_t i = 0; i < 64; ++i) b[200 + i] = static_cast<uint8_t>(i * 4);
  return b;
}

// --- pixels ----------------------------------------------------------------

using Pixels = qvtest::BitmapPixels;
using qvtest::ReadBitmap;

// Leaves the thumbnail in the artifacts folder for review.
void Save(const Pixels& p, const char* name) {
  BITMAPFILEHEADER fh{};
  BITMAPINFOHEADER ih{};
  ih.biSize = sizeof ih;
  ih.biWidth = p.width;
  ih.biHeight = -p.height;
  ih.biPlanes = 1;
  ih.biBitCount = 32;
  const DWORD bytes = static_cast<DWORD>(p.px.size() * sizeof p.px[0]);
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof ih;
  fh.bfSize = fh.bfOffBits + bytes;
  std::wstring path = qvtest::ArtifactsDir() + L"\\thumbnail-";
  for (const char* c = name; *c; ++c) path += *c == ' ' ? L'-' : static_cast<wchar_t>(*c);
  HANDLE f = CreateFileW((path + L".bmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written;
  WriteFile(f, &fh, sizeof fh, &written, nullptr);
  WriteFile(f, &ih, sizeof ih, &written, nullptr);
  WriteFile(f, p.px.data(), bytes, &written, nullptr);
  CloseHandle(f);
}

testing::AssertionResult ColorAt(const Pixels& p, int x, int y, COLORREF want, int tolerance = 0) {
  return qvtest::PixelIs(p.px, p.width, x, y, RgbOfColorRef(want), tolerance);
}

// Pixels of a band that differ from the colour it was filled with: the text.
int CountOtherThan(const Pixels& p, int top, int bottom, COLORREF fill) {
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < p.width; ++x) n += p.At(x, y) != RgbOfColorRef(fill);
  return n;
}

int GdiObjects() { return static_cast<int>(qvtest::LiveGdiObjects()); }

// --- rendering -------------------------------------------------------------

using qvtest::RenderedBitmap;

// The caption font as the renderer makes it, and how tall its line is.
// Runs `measure` on a screen DC with the settings' caption font selected.
template <class F>
auto WithCaptionFont(F measure) {
  LOGFONTA lf;
  {
    CSettingsLock lock(g_Settings);
    lf = g_Settings.InfoFont;
  }
  HFONT font = CreateFontIndirectA(&lf);
  HDC screen = GetDC(nullptr);
  HGDIOBJ old = SelectObject(screen, font);
  const auto result = measure(screen);
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  DeleteObject(font);
  return result;
}

int CaptionHeight() {
  return WithCaptionFont([](HDC dc) {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    return tm.tmHeight;
  });
}

SIZE CaptionExtent(const std::wstring& text) {
  return WithCaptionFont([&](HDC dc) {
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size;
  });
}

constexpr COLORREF kBackColor = RGB(255, 0, 255);
const COLORREF kMenu = GetSysColor(COLOR_MENU);

// A caption band as it should read: TEXT drawn centred in the caption font
// and the menu colours on a band of the given size.
Pixels ExpectedBand(int width, int height, const std::wstring& text) {
  LOGFONTA lf;
  {
    CSettingsLock lock(g_Settings);
    lf = g_Settings.InfoFont;
  }
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  RECT rc{0, 0, width, height};
  HBRUSH brush = CreateSolidBrush(kMenu);
  FillRect(dc, &rc, brush);
  DeleteObject(brush);
  HFONT font = CreateFontIndirectA(&lf);
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_MENUTEXT));
  DrawTextW(dc, text.c_str(), -1, &rc, DT_CENTER);
  SelectObject(dc, oldFont);
  DeleteObject(font);
  SelectObject(dc, oldBitmap);
  DeleteDC(dc);
  Pixels p = ReadBitmap(bitmap);
  DeleteObject(bitmap);
  return p;
}

// Rows [top, top + band.height) of P equal BAND.
testing::AssertionResult BandIs(const Pixels& p, int top, const Pixels& band) {
  if (band.width != p.width || top + band.height > p.height)
    return testing::AssertionFailure() << "band of " << band.width << " x " << band.height << " at row " << top
                                       << " does not fit " << p.width << " x " << p.height;
  int differing = 0;
  for (int y = 0; y < band.height; ++y)
    for (int x = 0; x < band.width; ++x) differing += p.At(x, top + y) != band.At(x, y);
  if (differing == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << differing << " pixels differ from the expected caption";
}

class Renderer : public testing::Test {
protected:
  void SetUp() override {
    NONCLIENTMETRICSA ncm{};
    ncm.cbSize = sizeof ncm;
    SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
    Settings([&](CSettings& s) {
      s.ShowInfo = 1;
      s.InfoFont = ncm.lfMenuFont;
      s.ExpandBitmap = 1;
      s.UseMenuColor = 1;
      s.BackColor = 0x00FFFFFF;
      s.xmax = 200;
      s.ymax = 200;
    });
    ASSERT_NE(kMenu, kBackColor);
  }
  static void Settings(const std::function<void(CSettings&)>& change) {
    CSettingsLock lock(g_Settings);
    change(g_Settings);
  }
};

struct PictureRow {
  const char* what;
  std::function<std::wstring()> file;
  SIZE fitted;        // at the default limits, 200 x 200 with enlargement
  COLORREF color;     // the middle of the picture
  int tolerance;      // lossy formats
  bool transparent;   // its corners show the picture background
};

const std::vector<PictureRow>& Pictures() {
  static const std::vector<PictureRow> rows = {
      {"BMP", [] { return RendererPicture(L"red.bmp"); }, {200, 150}, RGB(200, 30, 40), 0, false},
      {"JPEG", [] { return RendererPicture(L"blue.jpg"); }, {200, 150}, RGB(30, 40, 200), 8, false},
      {"GIF", [] { return RendererPicture(L"green.gif"); }, {200, 150}, RGB(30, 200, 40), 0, false},
      {"ICO with a mask", [] { return kScratch.Write(L"masked.ico", MaskedIcon(1)); }, {200, 200}, kIconColor, 0, true},
      {"ICO with alpha", [] { return RendererPicture(L"alpha.ico"); }, {200, 200}, RGB(0, 128, 255), 0, true},
      {"CUR", [] { return kScratch.Write(L"masked.cur", MaskedIcon(2)); }, {200, 200}, kIconColor, 0, true},
      {"WMF", [] { return kScratch.Write(L"frame.wmf", Metafile()); }, {200, 150}, kMetafileColor, 0, true},
      // The system's loader reads no TIFF: these come from the imaging component.
      {"TIFF", [] { return RendererPicture(L"orange.tif"); }, {200, 150}, RGB(160, 90, 20), 1, false},
      {"TIFF with alpha", [] { return RendererPicture(L"alpha.tif"); }, {200, 200}, RGB(0, 128, 255), 1, true},
      {"TIFF with associated alpha", [] { return RendererPicture(L"alpha-associated.tif"); }, {200, 200},
       RGB(0, 128, 255), 1, true},
      {"PNG", [] { return RendererPicture(L"orange.png"); }, {200, 150}, RGB(160, 90, 20), 1, false},
      {"PNG with alpha", [] { return RendererPicture(L"alpha.png"); }, {200, 200}, RGB(0, 128, 255), 1, true},
      {"16-bit PNG", [] { return RendererPicture(L"deep.png"); }, {200, 150}, RGB(160, 90, 20), 1, false},
      {"palette PNG", [] { return RendererPicture(L"palette.png"); }, {200, 150}, RGB(160, 90, 20), 1, false},
      {"GIF with transparency", [] { return RendererPicture(L"transparent.gif"); }, {200, 200}, RGB(0, 128, 255), 1,
       true},
  };
  return rows;
}

TEST_F(Renderer, DrawsEachFormatBetweenItsCaptions) {
  Settings([](CSettings& s) {
    s.UseMenuColor = 0;
    s.BackColor = kBackColor;
  });
  const int ch = CaptionHeight();
  ASSERT_GT(ch, 0);
  for (const PictureRow& row : Pictures()) {
    SCOPED_TRACE(row.what);
    const RenderedBitmap r(row.file());
    ASSERT_TRUE(r.result);
    ASSERT_NE(r.bitmap, nullptr);
    const Pixels p = ReadBitmap(r.bitmap);
    Save(p, row.what);
    // The captions are narrower than 200 pixels, so the picture spans the width.
    EXPECT_EQ(p.width, row.fitted.cx);
    EXPECT_EQ(p.height, row.fitted.cy + 2 * ch);
    if (p.width != row.fitted.cx || p.height != row.fitted.cy + 2 * ch) continue;
    const int top = ch, bottom = ch + row.fitted.cy;
    EXPECT_TRUE(ColorAt(p, p.width / 2, (top + bottom) / 2, row.color, row.tolerance));
    const COLORREF corner = row.transparent ? kBackColor : row.color;
    EXPECT_TRUE(ColorAt(p, 1, top + 1, corner, row.tolerance));
    EXPECT_TRUE(ColorAt(p, p.width - 2, bottom - 2, corner, row.tolerance));
    // Menu colour around the captions, text within them.
    EXPECT_TRUE(ColorAt(p, 0, 0, kMenu));
    EXPECT_TRUE(ColorAt(p, p.width - 1, top - 1, kMenu));
    EXPECT_TRUE(ColorAt(p, 0, bottom, kMenu));
    EXPECT_TRUE(ColorAt(p, p.width - 1, p.height - 1, kMenu));
    EXPECT_GT(CountOtherThan(p, 0, top, kMenu), 0) << "no name caption";
    EXPECT_GT(CountOtherThan(p, bottom, p.height, kMenu), 0) << "no information caption";
  }
}

TEST_F(Renderer, CaptionsReadTheNameAndTheNaturalSize) {
  Settings([](CSettings& s) { s.xmax = 100; });  // drawn at 100 x 75
  const RenderedBitmap r(RendererPicture(L"red.bmp"));  // 64 x 48 pixels, 9270 bytes
  ASSERT_TRUE(r.result);
  const Pixels p = ReadBitmap(r.bitmap);
  const int ch = CaptionHeight();
  ASSERT_EQ(p.height, 75 + 2 * ch);
  EXPECT_TRUE(BandIs(p, 0, ExpectedBand(p.width, ch, L"red.bmp")));
  EXPECT_TRUE(BandIs(p, ch + 75, ExpectedBand(p.width, ch, L"64 x 48  9.1KB")));
  Save(p, "captions");
}

// A JPEG whose EXIF block says it is to be turned a quarter (orientation 6):
// the caption and the fitting take the size as seen, 200 x 300, not as stored.
TEST_F(Renderer, TurnedJpegCaptionShowsTheSizeAsSeen) {
  Bytes jpeg = ReadFileBytes(RendererPicture(L"photo.jpg"));  // 300 x 200 as stored
  ASSERT_GT(jpeg.size(), 2u);
  const uint8_t app1[] = {0xFF, 0xE1, 0, 32, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                          0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
  jpeg.insert(jpeg.begin() + 2, std::begin(app1), std::end(app1));
  const std::wstring file = kScratch.Write(L"turned.jpg", jpeg);
  const RenderedBitmap r(file);
  ASSERT_TRUE(r.result);
  const Pixels p = ReadBitmap(r.bitmap);
  const int ch = CaptionHeight();
  ASSERT_EQ(p.height, 200 + 2 * ch);  // 200 x 300 fits to 133 x 200
  wchar_t info[64];
  swprintf(info, 64, L"200 x 300  %.1fKB", jpeg.size() / 1024.0);
  EXPECT_TRUE(BandIs(p, ch + 200, ExpectedBand(p.width, ch, info)));
  Save(p, "turned-jpeg");
}

TEST_F(Renderer, TransparentPartsShowTheMenuColourByDefault) {
  Settings([](CSettings& s) { s.BackColor = kBackColor; });  // ignored while UseMenuColor is 1
  const int ch = CaptionHeight();
  for (const PictureRow& row : Pictures()) {
    if (!row.transparent) continue;
    SCOPED_TRACE(row.what);
    const RenderedBitmap r(row.file());
    ASSERT_TRUE(r.result);
    const Pixels p = ReadBitmap(r.bitmap);
    EXPECT_TRUE(ColorAt(p, 1, ch + 1, kMenu));
    EXPECT_TRUE(ColorAt(p, p.width / 2, ch + row.fitted.cy / 2, row.color));
  }
}

// The premise of the TIFF rows: the system's loader refuses them, so their
// thumbnails can only have come through the imaging component.
TEST_F(Renderer, SystemLoaderReadsNoTiff) {
  for (const wchar_t* name : {L"orange.tif", L"alpha.tif", L"half-alpha.tif", L"photo.tif"}) {
    IStream* stream = nullptr;
    ASSERT_EQ(SHCreateStreamOnFileW(RendererPicture(name).c_str(), STGM_READ | STGM_SHARE_DENY_NONE, &stream), S_OK);
    IPicture* picture = nullptr;
    const HRESULT hr = OleLoadPicture(stream, 0, FALSE, IID_IPicture, reinterpret_cast<void**>(&picture));
    stream->Release();
    if (picture) picture->Release();
    EXPECT_TRUE(FAILED(hr)) << "the system's loader read " << std::string(name, name + wcslen(name));
  }
}

// A picture of one colour at half coverage (alpha 128) shows the blend of that
// colour over the picture background, in either background mode.
TEST_F(Renderer, PartialTransparencyBlendsWithThePictureBackground) {
  const COLORREF picture = RGB(20, 60, 220);
  const int alpha = 128;
  const auto blend = [&](COLORREF under) {
    const auto mix = [&](int c, int b) { return (c * alpha + b * (255 - alpha) + 127) / 255; };
    return RGB(mix(GetRValue(picture), GetRValue(under)), mix(GetGValue(picture), GetGValue(under)),
               mix(GetBValue(picture), GetBValue(under)));
  };
  struct Row { const char* what; BOOL useMenuColor; COLORREF under; };
  const Row rows[] = {{"BackColor", 0, kBackColor}, {"menu colour", 1, kMenu}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Settings([&](CSettings& s) {
      s.ShowInfo = 0;
      s.UseMenuColor = row.useMenuColor;
      s.BackColor = kBackColor;
    });
    const RenderedBitmap r(RendererPicture(L"half-alpha.tif"));  // 64 x 48
    ASSERT_TRUE(r.result);
    const Pixels p = ReadBitmap(r.bitmap);
    ASSERT_EQ(p.width, 200);
    ASSERT_EQ(p.height, 150);
    for (const POINT& at : {POINT{0, 0}, POINT{100, 75}, POINT{199, 149}})
      EXPECT_TRUE(ColorAt(p, at.x, at.y, blend(row.under), 2));
  }
}

// Broken PNGs and TIFFs get as far as their codec goes: a thumbnail of what
// could be decoded or none, the same at every opening, nothing left behind.
TEST_F(Renderer, BrokenPngAndTiff) {
  const Bytes png = ReadFileBytes(RendererPicture(L"photo.png")), tif = ReadFileBytes(RendererPicture(L"photo.tif"));
  ASSERT_GT(png.size(), 1000u);
  ASSERT_GT(tif.size(), 1000u);
  size_t idat = 0;  // the first IDAT chunk's length field
  for (size_t i = 8; i + 8 < png.size() && !idat; ++i)
    if (std::memcmp(&png[i + 4], "IDAT", 4) == 0) idat = i;
  ASSERT_NE(idat, 0u);
  const auto cut = [](Bytes b, size_t n) { b.resize(n); return b; };
  const auto flip = [](Bytes b, size_t from, size_t count) {
    for (size_t i = from; i < from + count && i < b.size(); ++i) b[i] ^= 0x5A;
    return b;
  };
  const auto put32be = [](Bytes b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (24 - 8 * k));
    return b;
  };
  // Its header chunk claiming 65535 x 65535, its checksum made to match.
  const auto huge = [](Bytes b) {
    for (size_t at : {16, 20}) b[at] = 0, b[at + 1] = 0, b[at + 2] = 0xFF, b[at + 3] = 0xFF;
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 12; i < 29; ++i) {
      crc ^= b[i];
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc = ~crc;
    for (int k = 0; k < 4; ++k) b[29 + k] = uint8_t(crc >> (24 - 8 * k));
    return b;
  };
  struct Row { const char* what; std::wstring name; Bytes bytes; };
  const Row rows[] = {
      {"PNG claiming 65535 x 65535", L"huge.png", huge(png)},
      {"PNG cut in half", L"half.png", cut(png, png.size() / 2)},
      {"PNG cut inside its header", L"head.png", cut(png, 20)},
      {"PNG without its end chunk", L"noend.png", cut(png, png.size() - 12)},
      {"PNG with flipped pixel data", L"data.png", flip(png, idat + 8 + 100, 64)},
      {"PNG with a broken header chunk", L"ihdr.png", flip(png, 16, 8)},
      {"PNG whose pixel chunk claims 2 GB", L"length.png", put32be(png, idat, 0x7FFFFFF0u)},
      {"TIFF cut in half", L"half.tif", cut(tif, tif.size() / 2)},
      {"TIFF cut after its header", L"head.tif", cut(tif, 16)},
      {"TIFF with its directory beyond the end", L"ifd.tif",
       [&] { Bytes b = tif; Put32(b, 4, 0x7FFFFFF0u); return b; }()},
      {"TIFF with flipped strips", L"data.tif", flip(tif, 200, 4096)},
  };
  {
    const RenderedBitmap warm(RendererPicture(L"photo.tif"));
    ASSERT_TRUE(warm.result);
  }
  const int before = GdiObjects();
  for (const Row& row : rows) {
    ASSERT_EQ(row.bytes[0], row.name.back() == L'g' ? 0x89 : 'I') << row.what;  // still looks the part
    const std::wstring file = kScratch.Write(row.name, row.bytes);
    BOOL first = FALSE;
    for (int attempt = 1; attempt <= 2; ++attempt) {
      const RenderedBitmap r(file);
      EXPECT_EQ(r.result != FALSE, r.bitmap != nullptr) << row.what;
      if (attempt == 1) first = r.result;
      else EXPECT_EQ(r.result, first) << row.what << ": the second opening differs";
      if (r.bitmap) {
        const Pixels p = ReadBitmap(r.bitmap);
        EXPECT_GT(p.width, 0) << row.what;
      }
    }
    std::printf("%s: %s\n", row.what, first ? "thumbnail" : "no thumbnail");
  }
  EXPECT_EQ(GdiObjects(), before);
}

// Every decoder object is released, drawn or not: nothing holds the file
// open afterwards, so it can be opened for writing without sharing.
TEST_F(Renderer, LetsGoOfTheFileOnceDrawn) {
  const Bytes tif = ReadFileBytes(RendererPicture(L"photo.tif"));
  ASSERT_GT(tif.size(), 1000u);
  struct Row { const char* what; std::wstring file; };
  const Row rows[] = {
      {"TIFF drawn", kScratch.Write(L"kept.tif", tif)},
      {"TIFF whose strips do not decode", kScratch.Write(L"broken.tif", [&] {
         Bytes b = tif;
         for (size_t i = 200; i < 4296; ++i) b[i] ^= 0x5A;
         return b;
       }())},
      {"PNG", kScratch.Write(L"kept.png", ReadFileBytes(RendererPicture(L"alpha.png")))},
  };
  for (const Row& row : rows) {
    {
      const RenderedBitmap r(row.file);
    }
    HANDLE f = CreateFileW(row.file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(f, INVALID_HANDLE_VALUE) << row.what << ": still open (" << GetLastError() << ")";
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  }
}

TEST_F(Renderer, DrawingLeaksNoGdiObjects) {
  for (const PictureRow& row : Pictures()) {  // first drawings fill the system's caches
    const RenderedBitmap r(row.file());
  }
  for (const PictureRow& row : Pictures()) {
    const std::wstring file = row.file();
    const int before = GdiObjects();
    {
      const RenderedBitmap r(file);
      ASSERT_TRUE(r.result) << row.what;
    }
    EXPECT_EQ(GdiObjects(), before) << row.what;
  }
}

TEST_F(Renderer, WithoutCaptionsTheBitmapIsTheFittedPicture) {
  struct Row { LONG xmax, ymax; BOOL expand; SIZE expected; };
  const Row rows[] = {  // red.bmp is 64 x 48
      {200, 200, 1, {200, 150}}, {200, 200, 0, {64, 48}}, {0, 0, 1, {64, 48}},  {32, 0, 0, {32, 24}},
      {0, 24, 1, {32, 24}},      {-1, -1, 1, {64, 48}},   {100, 30, 1, {40, 30}},
  };
  const int before = GdiObjects();
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "xmax " << row.xmax << " ymax " << row.ymax << " expand " << row.expand);
    Settings([&](CSettings& s) {
      s.ShowInfo = 0;
      s.xmax = row.xmax;
      s.ymax = row.ymax;
      s.ExpandBitmap = row.expand;
    });
    const RenderedBitmap r(RendererPicture(L"red.bmp"));
    ASSERT_TRUE(r.result);
    const Pixels p = ReadBitmap(r.bitmap);
    EXPECT_EQ(p.width, row.expected.cx);
    EXPECT_EQ(p.height, row.expected.cy);
    EXPECT_TRUE(ColorAt(p, 0, 0, RGB(200, 30, 40)));
    EXPECT_TRUE(ColorAt(p, p.width - 1, p.height - 1, RGB(200, 30, 40)));
  }
  EXPECT_EQ(GdiObjects(), before) << "no caption font may be left behind";
}

TEST_F(Renderer, LongNameWidensTheBitmapAndCentresThePicture) {
  // ソ is 0x83 0x5C in code page 932: its second byte is a backslash.
  const std::wstring name = L"ソフト a&b a name much wider than the picture.bmp";
  const std::wstring file = kScratch.Write(name, ReadFileBytes(RendererPicture(L"red.bmp")));
  Settings([](CSettings& s) {
    s.xmax = 40;  // 40 x 30
    s.UseMenuColor = 0;
    s.BackColor = kBackColor;
  });
  const SIZE nameExtent = CaptionExtent(name);  // measured with its ampersand
  ASSERT_GT(nameExtent.cx, 40);
  const RenderedBitmap r(file);
  ASSERT_TRUE(r.result);
  const Pixels p = ReadBitmap(r.bitmap);
  ASSERT_EQ(p.width, nameExtent.cx) << "the whole name is the caption";
  ASSERT_EQ(p.height, 30 + 2 * nameExtent.cy);
  const int left = (p.width - 40) / 2, y = nameExtent.cy + 15;
  EXPECT_TRUE(ColorAt(p, left, y, RGB(200, 30, 40)));
  EXPECT_TRUE(ColorAt(p, left + 39, y, RGB(200, 30, 40)));
  // The margins keep the menu colour; BackColor is behind the picture only.
  EXPECT_TRUE(ColorAt(p, left - 1, y, kMenu));
  EXPECT_TRUE(ColorAt(p, left + 40, y, kMenu));
  EXPECT_TRUE(ColorAt(p, 0, y, kMenu));
  EXPECT_TRUE(ColorAt(p, p.width - 1, y, kMenu));
}

TEST_F(Renderer, AmpersandInTheNameUnderlinesTheNextCharacter) {
  const Bytes bmp = ReadFileBytes(RendererPicture(L"red.bmp"));
  const RenderedBitmap plain(kScratch.Write(L"ab.bmp", bmp)), marked(kScratch.Write(L"a&b.bmp", bmp));
  ASSERT_TRUE(plain.result);
  ASSERT_TRUE(marked.result);
  const Pixels p = ReadBitmap(plain.bitmap), m = ReadBitmap(marked.bitmap);
  ASSERT_EQ(p.width, m.width);
  ASSERT_EQ(p.height, m.height);
  // "a&b.bmp" is drawn as "ab.bmp", centred the same, plus an underline: the
  // name bands differ in one or two rows only.
  const int ch = CaptionHeight();
  int rowsDiffering = 0;
  for (int y = 0; y < ch; ++y) {
    bool differs = false;
    for (int x = 0; x < p.width; ++x) differs |= p.At(x, y) != m.At(x, y);
    rowsDiffering += differs;
  }
  EXPECT_GE(rowsDiffering, 1) << "no underline";
  EXPECT_LE(rowsDiffering, 2) << "the ampersand was drawn";
  Save(m, "ampersand");
}

TEST_F(Renderer, NameOutsideTheAnsiCodePage) {
  const std::wstring file = kScratch.Write(L"写真.bmp", ReadFileBytes(RendererPicture(L"red.bmp")));
  const RenderedBitmap r(file);
  ASSERT_TRUE(r.result) << "code page " << GetACP();
  const Pixels p = ReadBitmap(r.bitmap);
  EXPECT_TRUE(ColorAt(p, p.width / 2, p.height / 2, RGB(200, 30, 40)));
}

TEST_F(Renderer, FileOpenForWritingElsewhereStillRenders) {
  const std::wstring file = kScratch.Write(L"held.bmp", ReadFileBytes(RendererPicture(L"red.bmp")));
  const RenderedBitmap free(file);
  ASSERT_TRUE(free.result);
  HANDLE writer = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const RenderedBitmap held(file);
  CloseHandle(writer);
  ASSERT_TRUE(held.result);
  const Pixels a = ReadBitmap(free.bitmap), b = ReadBitmap(held.bitmap);
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  // The same captions, file size included.
  EXPECT_EQ(0, memcmp(a.px.data(), b.px.data(), a.px.size() * sizeof a.px[0]));
}

DWORD WINAPI RenderOnThread(void* target) {
  return RenderThumbnail(*static_cast<CThumbnailTarget*>(target));
}

TEST_F(Renderer, SecondCallReturnsAtOnce) {
  const std::wstring file = kScratch.Write(L"once.bmp", ReadFileBytes(RendererPicture(L"red.bmp")));
  CThumbnailTarget target;
  lstrcpynW(target.m_path, file.c_str(), MAX_PATH);
  ASSERT_TRUE(RenderThumbnail(target));
  const HBITMAP first = target.m_bitmap;
  ASSERT_NE(first, nullptr);
  // Nothing is loaded again: the file is gone. No lock is taken: another
  // thread renders while this one holds the settings.
  ASSERT_TRUE(DeleteFileW(file.c_str()));
  g_Settings.Lock();
  HANDLE thread = CreateThread(nullptr, 0, RenderOnThread, &target, 0, nullptr);
  const DWORD waited = WaitForSingleObject(thread, 30000);
  g_Settings.Unlock();
  WaitForSingleObject(thread, INFINITE);
  DWORD answer = FALSE;
  GetExitCodeThread(thread, &answer);
  CloseHandle(thread);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the second call waited for the settings";
  EXPECT_EQ(answer, static_cast<DWORD>(TRUE));
  EXPECT_EQ(target.m_bitmap, first);
  DeleteObject(target.m_bitmap);
}

// A photo reduced to 200 x 133 by each path that reduces, against ImageMagick's
// reduction of the same file: the JPEG decoder's own, and GDI's for what the
// system's loader reads, which averages only in HALFTONE mode (the default
// mode drops pixels and posterises).
TEST_F(Renderer, PhotoReductionMatchesAReferenceScaler) {
  Settings([](CSettings& s) { s.ShowInfo = 0; });
  struct Row { const char* what; const wchar_t* file; const wchar_t* reference; };
  const Row rows[] = {
      {"JPEG", L"photo.jpg", L"photo-200x133.rgb"},
      {"BMP", L"photo.bmp", L"photo-bmp-200x133.rgb"},
      {"PNG", L"photo.png", L"photo-png-200x133.rgb"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const RenderedBitmap r(RendererPicture(row.file));  // 300 x 200
    ASSERT_TRUE(r.result);
    const Pixels p = ReadBitmap(r.bitmap);
    ASSERT_EQ(p.width, 200);
    ASSERT_EQ(p.height, 133);
    const Bytes reference = ReadFileBytes(RendererPicture(row.reference));
    ASSERT_EQ(reference.size(), 200u * 133u * 3u);
    double squared = 0;
    for (int y = 0; y < 133; ++y) {
      for (int x = 0; x < 200; ++x) {
        const uint8_t* ref = &reference[(static_cast<size_t>(y) * 200 + x) * 3];
        const uint32_t c = p.At(x, y);
        const int d[3] = {int(c >> 16 & 0xFF) - ref[0], int(c >> 8 & 0xFF) - ref[1], int(c & 0xFF) - ref[2]};
        for (int v : d) squared += v * v;
      }
    }
    const double mse = squared / (200.0 * 133.0 * 3.0);
    const double psnr = 10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
    EXPECT_GE(psnr, 30.0);
    std::printf("%s: PSNR against the reference reduction: %.1f dB\n", row.what, psnr);
    Save(p, (std::string("reduced ") + row.what).c_str());
  }
}

// Sizes no picture has: the loader reporting nothing or a negative size, or a
// claimed size whose bitmap or working buffers exceed the decode budget. Each
// is unsupported, nothing is left behind, and no buffer beyond the budget is
// ever asked for.
TEST_F(Renderer, ImpossibleSizesAreUnsupported) {
  struct Row {
    std::string what;
    std::function<std::wstring()> file;
    LONG xmax, ymax;
  };
  std::vector<Row> rows;
  // The loader answers with an empty picture for 1 to 7 bytes.
  for (size_t n = 1; n <= 7; ++n)
    rows.push_back({std::to_string(n) + " bytes of text named .bmp",
                    [n] { return kScratch.Write(L"short" + std::to_wstring(n) + L".bmp", Bytes(n, 'a')); }, 200, 200});
  rows.push_back({"EMF whose frame is empty",
                  [] { return kScratch.Write(L"empty.emf", FramedEnhMetafile(0, 0, 0, 0)); }, 200, 200});
  rows.push_back({"EMF whose frame runs leftwards",
                  [] { return kScratch.Write(L"leftwards.emf", FramedEnhMetafile(0, 0, -5000, 2646)); }, 200, 200});
  rows.push_back({"EMF whose frame is inside out",
                  [] { return kScratch.Write(L"inside-out.emf", FramedEnhMetafile(2646, 2646, 0, 0)); }, 200, 200});
  // 192 x 267051 pixels unlimited: a bitmap of 205 MB.
  rows.push_back({"EMF 192 x 267051 at no limits",
                  [] { return kScratch.Write(L"tall.emf", FramedEnhMetafile(0, 0, 5080, 7065725)); }, 0, 0});
  // Its rows alone would take 400 MB each.
  rows.push_back({"TIFF claiming 100000000 x 1000000",
                  [] { return kScratch.Write(L"claiming.tif", ClaimingTiff(100000000, 1000000)); }, 200, 200});

  {
    const RenderedBitmap warm(RendererPicture(L"red.bmp"));
  }
  const int before = GdiObjects();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Settings([&](CSettings& s) {
      s.xmax = row.xmax;
      s.ymax = row.ymax;
    });
    const std::wstring file = row.file();
    const unsigned long long liveBefore = qvtest::LiveBytes();
    qvtest::ResetPeakBytes();
    const RenderedBitmap r(file);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.bitmap, nullptr);
    EXPECT_LE(qvtest::PeakBytes() - liveBefore, quorvel::kDecodeBudgetBytes);
  }
  EXPECT_EQ(GdiObjects(), before);
}

// However thin, a picture shows: a strip fitted to less than a pixel across
// keeps one pixel, between its captions.
TEST_F(Renderer, ThinStripKeepsAPixel) {
  constexpr COLORREF kStrip = RGB(200, 30, 40);
  struct Row { const char* what; int32_t width, height; SIZE fitted; };
  const Row rows[] = {
      {"65500 x 16", 65500, 16, {200, 1}},
      {"16 x 65500", 16, 65500, {1, 200}},
  };
  const int ch = CaptionHeight();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const RenderedBitmap r(
        kScratch.Write(L"strip.bmp", qvtest::SolidBitmap(row.width, row.height, RgbOfColorRef(kStrip))));
    ASSERT_TRUE(r.result);
    const Pixels p = ReadBitmap(r.bitmap);
    Save(p, (std::string("strip ") + row.what).c_str());
    ASSERT_EQ(p.height, row.fitted.cy + 2 * ch);
    ASSERT_GE(p.width, row.fitted.cx);
    const int left = (p.width - row.fitted.cx) / 2;  // the captions may be wider
    EXPECT_TRUE(ColorAt(p, left, ch, kStrip, 2));
    EXPECT_TRUE(ColorAt(p, left + row.fitted.cx - 1, ch + row.fitted.cy - 1, kStrip, 2));
    EXPECT_TRUE(ColorAt(p, left + row.fitted.cx / 2, ch + row.fitted.cy / 2, kStrip, 2));
  }
}

TEST_F(Renderer, PictureTooLargeForABitmap) {
  // 30000 inches wide: no bitmap of its natural size can be made.
  const std::wstring file = kScratch.Write(L"huge.wmf", Metafile(30000, 30000, 1));
  Settings([](CSettings& s) {
    s.xmax = 0;
    s.ymax = 0;
  });
  const RenderedBitmap warm(file);
  const int before = GdiObjects();
  const RenderedBitmap r(file);
  EXPECT_FALSE(r.result);
  EXPECT_EQ(r.bitmap, nullptr);
  EXPECT_EQ(GdiObjects(), before);
}

TEST_F(Renderer, BadInputGivesFalseAndLeavesNothing) {
  const Bytes bmp = ReadFileBytes(RendererPicture(L"red.bmp")), jpg = ReadFileBytes(RendererPicture(L"blue.jpg")),
              gif = ReadFileBytes(RendererPicture(L"green.gif")), ico = MaskedIcon(1), cur = MaskedIcon(2),
              wmf = Metafile();
  ASSERT_FALSE(bmp.empty());
  ASSERT_FALSE(jpg.empty());
  ASSERT_FALSE(gif.empty());
  const auto half = [](Bytes b) { b.resize(b.size() / 2); return b; };
  const auto first = [](Bytes b, size_t n) { b.resize(n); return b; };
  const auto put32 = [](Bytes b, size_t at, uint32_t v) { Put32(b, at, v); return b; };
  const auto garbageAfter = [](Bytes b, size_t keep) {
    for (size_t i = keep; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
    return b;
  };
  struct Row { const char* what; std::function<std::wstring()> file; };
  const std::wstring dir = kScratch.Path(L"folder.bmp");
  CreateDirectoryW(dir.c_str(), nullptr);
  const Row rows[] = {
      {"BMP cut in half", [&] { return kScratch.Write(L"half.bmp", half(bmp)); }},
      {"BMP headers only", [&] { return kScratch.Write(L"head.bmp", first(bmp, 30)); }},
      {"BMP pixels beyond its end", [&] { return kScratch.Write(L"offset.bmp", put32(bmp, 10, 100000)); }},
      {"BMP info header of no known size", [&] { return kScratch.Write(L"infosize.bmp", put32(bmp, 14, 9999)); }},
      {"BMP garbage after the file header", [&] { return kScratch.Write(L"garbage.bmp", garbageAfter(bmp, 14)); }},
      {"JPEG cut in half", [&] { return kScratch.Write(L"half.jpg", half(jpg)); }},
      {"JPEG garbage after its start marker", [&] { return kScratch.Write(L"garbage.jpg", garbageAfter(jpg, 2)); }},
      {"GIF cut in half", [&] { return kScratch.Write(L"half.gif", half(gif)); }},
      {"GIF garbage after its signature", [&] { return kScratch.Write(L"garbage.gif", garbageAfter(gif, 6)); }},
      {"ICO cut in half", [&] { return kScratch.Write(L"half.ico", half(ico)); }},
      {"ICO with 500 entries in a file of one",
       [&] { return kScratch.Write(L"count.ico", [&] { Bytes b = ico; Put16(b, 4, 500); return b; }()); }},
      {"ICO image beyond its end", [&] { return kScratch.Write(L"offset.ico", put32(ico, 18, 100000)); }},
      {"ICO garbage after its directory", [&] { return kScratch.Write(L"garbage.ico", garbageAfter(ico, 22)); }},
      {"CUR cut in half", [&] { return kScratch.Write(L"half.cur", half(cur)); }},
      {"CUR image beyond its end", [&] { return kScratch.Write(L"offset.cur", put32(cur, 18, 100000)); }},
      {"WMF cut in half", [&] { return kScratch.Write(L"half.wmf", half(wmf)); }},
      {"WMF headers only", [&] { return kScratch.Write(L"head.wmf", first(wmf, 30)); }},
      {"WMF size beyond its end", [&] { return kScratch.Write(L"size.wmf", put32(wmf, 28, 100000)); }},
      {"WMF bad checksum", [&] { return kScratch.Write(L"sum.wmf", [&] { Bytes b = wmf; b[20] ^= 1; return b; }()); }},
      {"WMF garbage records", [&] { return kScratch.Write(L"garbage.wmf", garbageAfter(wmf, 40)); }},
      {"text named .bmp",
       [&] { const char t[] = "not a picture\r\n"; return kScratch.Write(L"text.bmp", Bytes(t, t + sizeof t - 1)); }},
      {"zero bytes", [&] { return kScratch.Write(L"empty.bmp", Bytes()); }},
      {"a folder", [&] { return dir; }},
      {"a missing file", [&] { return kScratch.Path(L"missing.bmp"); }},
  };
  // Fill the system's caches with a good drawing before counting.
  {
    const RenderedBitmap warm(RendererPicture(L"red.bmp"));
  }
  const int before = GdiObjects();
  for (const Row& row : rows) {
    const std::wstring file = row.file();
    for (int attempt = 1; attempt <= 2; ++attempt) {  // every opening tries again
      CThumbnailTarget target;
      lstrcpynW(target.m_path, file.c_str(), MAX_PATH);
      EXPECT_FALSE(RenderThumbnail(target)) << row.what << ", attempt " << attempt;
      EXPECT_EQ(target.m_bitmap, nullptr) << row.what;
      if (target.m_bitmap) DeleteObject(target.m_bitmap);
    }
  }
  EXPECT_EQ(GdiObjects(), before);
}

}  // namespace
