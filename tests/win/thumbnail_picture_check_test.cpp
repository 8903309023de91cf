// The structural picture check against the system itself: metafiles that GDI
// writes pass it and still get their thumbnails, and the pictures that hang
// or crash the system's loader and metafile player give "unsupported" at
// once, through the renderer.
#include <windows.h>
#include <ole2.h>
#include <olectl.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "BitmapPixels.h"
#include "ByteWriter.h"
#include "PictureBytes.h"
#include "PictureCheck.h"
#include "PixelCompare.h"
#include "settings/Settings.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "ThumbnailRendering.h"

namespace {

using qvtest::Bytes;
using qvtest::Put16;
using qvtest::Put32;

using qvtest::Behind;
using qvtest::RenderedBitmap;

// Googletest owns the environment and runs its SetUp before the first test. The constant exists so
// that the registration happens during static initialisation.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new qvtest::RendererEnvironment);
const qvtest::ScratchFolder kScratch(L"qvcheck");

// --- pictures --------------------------------------------------------------

constexpr COLORREF kFill = RGB(32, 96, 224);
constexpr COLORREF kBack = RGB(255, 0, 255);

using Drawing = std::function<void(HDC)>;

// An enhanced metafile of a 160 x 120 pixel frame (at 96 dpi), recorded by GDI.
Bytes Emf(const Drawing& draw) {
  // The frame is given in hundredths of a millimetre: 160 pixels at 96 dpi are 160 / 96 x 25.4 =
  // 42.33 mm, so 4233, and 120 pixels are 31.75 mm, so 3175.
  const RECT frame{0, 0, 4233, 3175};
  HDC dc = CreateEnhMetaFileW(nullptr, nullptr, &frame, nullptr);
  draw(dc);
  // Closing ends the recording and uses up the DC. The first call for the bits, without a buffer,
  // gives their size and the second copies them, after which the metafile handle can go.
  HENHMETAFILE mf = CloseEnhMetaFile(dc);
  Bytes b(GetEnhMetaFileBits(mf, 0, nullptr));
  GetEnhMetaFileBits(mf, static_cast<UINT>(b.size()), b.data());
  DeleteEnhMetaFile(mf);
  return b;
}

// A placeable metafile of a 160 x 120 unit frame at 96 units an inch,
// recorded by GDI; the metafile sets its window to the frame first.
Bytes Wmf(const Drawing& draw) {
  HDC dc = CreateMetaFileW(nullptr);
  SetWindowOrgEx(dc, 0, 0, nullptr);
  SetWindowExtEx(dc, 160, 120, nullptr);
  draw(dc);
  HMETAFILE mf = CloseMetaFile(dc);
  const UINT size = GetMetaFileBitsEx(mf, 0, nullptr);
  // GDI's own bits start at byte 22, behind room for the placeable header. Its left and top, at
  // bytes 6 and 8, stay 0, so right = 160 and bottom = 120 are the frame's size.
  Bytes b(22 + size, 0);
  GetMetaFileBitsEx(mf, size, &b[22]);
  DeleteMetaFile(mf);
  Put32(b, 0, 0x9AC6CDD7u);
  Put16(b, 10, 160);
  Put16(b, 12, 120);
  Put16(b, 14, 96);
  // The header ends in a checksum over the fields before it, so this has to follow the writes to
  // them.
  qvtest::SealPlaceableHeader(b);
  return b;
}

// The middle of the frame filled, the rest transparent.
void FilledMiddle(HDC dc) {
  HBRUSH brush = CreateSolidBrush(kFill);
  HGDIOBJ oldBrush = SelectObject(dc, brush), oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  // Without a pen GDI leaves out the last column and row, so this fills x 40 to 119 and y 30 to
  // 89: 80 x 60 units in the exact middle.
  Rectangle(dc, 40, 30, 121, 91);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(brush);
}

// A 4 x 4 bitmap of 24 bits (or 8 with a grey palette), rows from the bottom.
// Its colour count and image size are given: Wine's recorder writes no
// colour table and no pixels for a bitmap that leaves them 0.
struct SmallDib {
  // Points into header, this object's own buffer; a copied SmallDib would still point at the
  // original's.
  BITMAPINFO* info;
  std::vector<uint8_t> header, bits;
  explicit SmallDib(WORD depth = 24) : header(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)) {
    info = reinterpret_cast<BITMAPINFO*>(header.data());
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = 4;
    info->bmiHeader.biHeight = 4;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = depth;
    info->bmiHeader.biClrUsed = depth <= 8 ? 1u << depth : 0;
    for (int i = 0; i < 256; ++i) info->bmiColors[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
    // Rows are padded to 4 bytes. At 24 bits a row takes (96 + 31) / 32 * 4 = 12 bytes, 48 in all;
    // at 8 bits it takes 4, 16 in all, and 0x60 is then an index into the grey palette.
    bits.assign(4 * ((4 * depth + 31) / 32 * 4), 0x60);
    info->bmiHeader.biSizeImage = static_cast<DWORD>(bits.size());
  }
};

// A memory DC holding a 4 x 4 bitmap of the screen's kind, and a mask.
struct SourceDc {
  HDC dc;
  HBITMAP bitmap, mask;
  HGDIOBJ old;
  SourceDc() {
    HDC screen = GetDC(nullptr);
    dc = CreateCompatibleDC(screen);
    // Made from the screen DC: a new memory DC holds a monochrome bitmap, so asking for one
    // compatible with it would give a monochrome one.
    bitmap = CreateCompatibleBitmap(screen, 4, 4);
    ReleaseDC(nullptr, screen);
    const WORD maskBits[4] = {0x5000, 0xA000, 0x5000, 0xA000};
    mask = CreateBitmap(4, 4, 1, 1, maskBits);
    old = SelectObject(dc, bitmap);
    PatBlt(dc, 0, 0, 4, 4, WHITENESS);
  }
  ~SourceDc() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
    DeleteObject(mask);
  }
};

enum Recorded { kBoth, kEnhancedOnly, kWindowsOnly };

struct DrawingRow {
  const char* what;
  Drawing draw;
  Recorded recorded;  // what GDI records it in
};

// What programs draw into metafiles, record kind by record kind.
const std::vector<DrawingRow>& Drawings() {
  // Built on the first call and kept, so the reference stays valid. A kBoth drawing runs twice,
  // once into each kind of recording DC, so a drawing that needs GDI objects has to make and free
  // them itself.
  static const std::vector<DrawingRow> rows = {
      {"filled rectangle", FilledMiddle, kBoth},
      {"pens, brushes and shapes",
       [](HDC dc) {
         HPEN pen = CreatePen(PS_SOLID, 3, RGB(200, 0, 0));
         HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 120, 0));
         HGDIOBJ oldPen = SelectObject(dc, pen), oldBrush = SelectObject(dc, hatch);
         Rectangle(dc, 5, 5, 60, 40);
         Ellipse(dc, 70, 5, 150, 60);
         RoundRect(dc, 5, 50, 60, 110, 12, 10);
         Arc(dc, 70, 60, 150, 115, 0, 0, 160, 120);
         Chord(dc, 70, 60, 150, 115, 160, 0, 0, 120);
         Pie(dc, 10, 10, 150, 110, 80, 0, 0, 60);
         MoveToEx(dc, 0, 0, nullptr);
         LineTo(dc, 159, 119);
         AngleArc(dc, 80, 60, 30, 0, 270);
         SetPixel(dc, 3, 3, RGB(1, 2, 3));
         SelectObject(dc, oldPen);
         SelectObject(dc, oldBrush);
         DeleteObject(pen);
         DeleteObject(hatch);
       },
       kBoth},
      {"polygons and curves",
       [](HDC dc) {
         // The seven points serve all the calls through different counts: 3 + 4 for two polygons,
         // 2 + 5 for two polylines, 1 + 2 x 3 for PolyBezier. PolyBezierTo starts from the current
         // position and so takes only 2 x 3 = 6.
         const POINT p[] = {{10, 10}, {80, 100}, {150, 10}, {120, 60}, {20, 110}, {60, 60}, {10, 10}};
         Polygon(dc, p, 5);
         Polyline(dc, p, 7);
         const INT counts[] = {3, 4};
         PolyPolygon(dc, p, counts, 2);
         const DWORD lineCounts[] = {2, 5};
         PolyPolyline(dc, p, lineCounts, 2);
         PolyBezier(dc, p, 7);
         MoveToEx(dc, 5, 5, nullptr);
         PolyBezierTo(dc, p, 6);
         PolylineTo(dc, p, 4);
         const BYTE types[] = {PT_MOVETO, PT_LINETO, PT_BEZIERTO, PT_BEZIERTO, PT_BEZIERTO, PT_LINETO | PT_CLOSEFIGURE};
         PolyDraw(dc, p, types, 6);
       },
       kBoth},
      {"points beyond 16 bits, scaled down",
       [](HDC dc) {
         // World transforms need the advanced graphics mode. At a scale of 0.001 the point
         // (150000, 60000) lands at (150, 60), inside the frame, while the recorded coordinates
         // pass 32767 and so need records with 32-bit points.
         SetGraphicsMode(dc, GM_ADVANCED);
         const XFORM small{0.001f, 0, 0, 0.001f, 0, 0};
         SetWorldTransform(dc, &small);
         const POINT wide[] = {{10000, 10000}, {150000, 60000}, {80000, 110000}};
         Polygon(dc, wide, 3);
         Polyline(dc, wide, 3);
         const INT counts[] = {3};
         PolyPolygon(dc, wide, counts, 1);
         const BYTE types[] = {PT_MOVETO, PT_LINETO, PT_LINETO};
         PolyDraw(dc, wide, types, 3);
       },
       kEnhancedOnly},
      {"text",
       [](HDC dc) {
         HFONT font = CreateFontW(-14, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
         HGDIOBJ old = SelectObject(dc, font);
         SetBkMode(dc, TRANSPARENT);
         TextOutW(dc, 5, 5, L"Quorvel", 7);
         TextOutA(dc, 5, 25, "ANSI", 4);
         const INT dx[] = {9, 9, 9, 9};
         const RECT clip{0, 0, 160, 120};
         ExtTextOutW(dc, 5, 45, ETO_CLIPPED, &clip, L"abcd", 4, dx);
         ExtTextOutW(dc, 5, 65, 0, nullptr, L"x", 1, nullptr);
         POLYTEXTW texts[2] = {{5, 100, 2, L"ab", 0, {}, nullptr}, {60, 100, 3, L"cde", 0, {}, nullptr}};
         PolyTextOutW(dc, texts, 2);
         SelectObject(dc, old);
         DeleteObject(font);
       },
       kBoth},
      {"paths and regions",
       [](HDC dc) {
         BeginPath(dc);
         MoveToEx(dc, 10, 10, nullptr);
         LineTo(dc, 150, 60);
         LineTo(dc, 10, 110);
         CloseFigure(dc);
         EndPath(dc);
         StrokeAndFillPath(dc);
         BeginPath(dc);
         Ellipse(dc, 20, 20, 80, 80);
         EndPath(dc);
         WidenPath(dc);
         FillPath(dc);
         HRGN rgn = CreateEllipticRgn(30, 20, 130, 100);
         HBRUSH brush = CreateSolidBrush(kFill);
         FillRgn(dc, rgn, brush);
         FrameRgn(dc, rgn, brush, 3, 2);
         InvertRgn(dc, rgn);
         PaintRgn(dc, rgn);
         // The DC keeps a copy of the region as its clipping, so rgn itself stays free to be
         // deleted below; the later call with a null region lifts the clipping.
         SelectClipRgn(dc, rgn);
         IntersectClipRect(dc, 0, 0, 150, 110);
         ExcludeClipRect(dc, 0, 0, 5, 5);
         Rectangle(dc, 0, 0, 160, 120);
         SelectClipRgn(dc, nullptr);
         DeleteObject(brush);
         DeleteObject(rgn);
       },
       kBoth},
      {"bitmaps",
       [](HDC dc) {
         SmallDib dib, grey(8);
         StretchDIBits(dc, 10, 10, 60, 40, 0, 0, 4, 4, dib.bits.data(), dib.info, DIB_RGB_COLORS, SRCCOPY);
         StretchDIBits(dc, 80, 10, 60, 40, 0, 0, 4, 4, grey.bits.data(), grey.info, DIB_RGB_COLORS, SRCCOPY);
         SetDIBitsToDevice(dc, 10, 60, 4, 4, 0, 0, 0, 4, dib.bits.data(), dib.info, DIB_RGB_COLORS);
         SetDIBitsToDevice(dc, 20, 60, 4, 2, 0, 0, 0, 2, dib.bits.data(), dib.info, DIB_RGB_COLORS);
         SourceDc src;
         BitBlt(dc, 30, 60, 4, 4, src.dc, 0, 0, SRCCOPY);
         StretchBlt(dc, 40, 60, 30, 30, src.dc, 0, 0, 4, 4, SRCINVERT);
         PatBlt(dc, 80, 60, 20, 20, PATCOPY);
         BitBlt(dc, 100, 60, 20, 20, nullptr, 0, 0, DSTINVERT);
       },
       kBoth},
      {"blits a Windows metafile cannot hold",
       [](HDC dc) {
         SourceDc src;
         MaskBlt(dc, 10, 10, 4, 4, src.dc, 0, 0, src.mask, 0, 0, MAKEROP4(SRCCOPY, PATCOPY));
         const POINT corners[] = {{60, 10}, {100, 20}, {50, 50}};
         PlgBlt(dc, corners, src.dc, 0, 0, 4, 4, nullptr, 0, 0);
         const BLENDFUNCTION half{AC_SRC_OVER, 0, 128, 0};
         GdiAlphaBlend(dc, 10, 60, 40, 40, src.dc, 0, 0, 4, 4, half);
         GdiTransparentBlt(dc, 60, 60, 40, 40, src.dc, 0, 0, 4, 4, RGB(255, 255, 255));
         // Vertex colours have 16 bits a channel, so 0xFF00 is full strength. The rectangle
         // gradient takes vertices 0 and 1 as opposite corners, the triangle all three.
         TRIVERTEX v[3] = {{0, 0, 0xFF00, 0, 0, 0}, {160, 60, 0, 0xFF00, 0, 0}, {0, 120, 0, 0, 0xFF00, 0}};
         GRADIENT_RECT r{0, 1};
         GdiGradientFill(dc, v, 2, &r, 1, GRADIENT_FILL_RECT_H);
         GRADIENT_TRIANGLE t{0, 1, 2};
         GdiGradientFill(dc, v, 3, &t, 1, GRADIENT_FILL_TRIANGLE);
       },
       kEnhancedOnly},
      {"pattern brushes and pens",
       [](HDC dc) {
         SmallDib dib;
         // A packed bitmap has its pixels straight behind the header. At 24 bits there is no
         // colour table, so only the 40 header bytes are taken and the palette room after them is
         // left out.
         std::vector<uint8_t> packed(dib.header.begin(), dib.header.begin() + sizeof(BITMAPINFOHEADER));
         packed.insert(packed.end(), dib.bits.begin(), dib.bits.end());
         HBRUSH dibBrush = CreateDIBPatternBrushPt(packed.data(), DIB_RGB_COLORS);
         const WORD bits[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
         HBITMAP mono = CreateBitmap(8, 8, 1, 1, bits);
         HBRUSH monoBrush = CreatePatternBrush(mono);
         LOGBRUSH lb{BS_SOLID, RGB(0, 0, 200), 0};
         const DWORD style[] = {4, 2, 1, 2};
         HPEN styled = ExtCreatePen(PS_GEOMETRIC | PS_USERSTYLE | PS_ENDCAP_FLAT, 4, &lb, 4, style);
         HGDIOBJ oldBrush = SelectObject(dc, dibBrush), oldPen = SelectObject(dc, styled);
         Rectangle(dc, 5, 5, 80, 60);
         SelectObject(dc, monoBrush);
         Ellipse(dc, 80, 60, 155, 115);
         SelectObject(dc, oldBrush);
         SelectObject(dc, oldPen);
         DeleteObject(dibBrush);
         DeleteObject(monoBrush);
         DeleteObject(mono);
         DeleteObject(styled);
       },
       kBoth},
      {"palettes",
       [](HDC dc) {
         // LOGPALETTE declares room for a single entry, so this struct has the same layout with
         // four.
         struct {
           WORD version, count;
           PALETTEENTRY entries[4];
         } lp{0x300, 4, {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {9, 9, 9, 0}}};
         HPALETTE pal = CreatePalette(reinterpret_cast<LOGPALETTE*>(&lp));
         HPALETTE old = SelectPalette(dc, pal, FALSE);
         RealizePalette(dc);
         const PALETTEENTRY more[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
         SetPaletteEntries(pal, 1, 2, more);
         ResizePalette(pal, 6);
         FilledMiddle(dc);
         SelectPalette(dc, old, FALSE);
         DeleteObject(pal);
       },
       kBoth},
      {"map modes, saved states and transforms",
       [](HDC dc) {
         SaveDC(dc);
         // In this mode and in twips y runs upwards, hence the negative values. The frame is about
         // 4233 x 3175 units here and 2400 x 1800 in twips, so both shapes lie inside it.
         SetMapMode(dc, MM_HIMETRIC);
         Rectangle(dc, 500, -500, 3700, -2600);
         SetMapMode(dc, MM_TWIPS);
         Ellipse(dc, 200, -200, 2000, -1500);
         SetMapMode(dc, MM_ANISOTROPIC);
         SetWindowExtEx(dc, 100000, 75000, nullptr);
         SetViewportExtEx(dc, 160, 120, nullptr);
         // Halves the viewport to 80 x 60, so 10000 to 90000 of the 100000 wide window comes out
         // at 8 to 72.
         ScaleViewportExtEx(dc, 1, 2, 1, 2, nullptr);
         Ellipse(dc, 10000, 10000, 90000, 70000);
         SetMapMode(dc, MM_ISOTROPIC);
         // In this mode the window extent has to be set before the viewport's, as GDI then shrinks
         // the viewport to keep units square: 160 x 120 becomes 120 x 120, and 100 to 900 comes
         // out at 12 to 108.
         SetWindowExtEx(dc, 1000, 1000, nullptr);
         SetViewportExtEx(dc, 160, 120, nullptr);
         Rectangle(dc, 100, 100, 900, 900);
         // Drops the map modes set since SaveDC, which would otherwise combine with the world
         // transforms that follow.
         RestoreDC(dc, -1);
         SetGraphicsMode(dc, GM_ADVANCED);
         const XFORM small{0.001f, 0, 0, 0.001f, 0, 0};
         SetWorldTransform(dc, &small);
         Ellipse(dc, 20000, 20000, 140000, 100000);
         // Maps (x, y) to (120 - y, x), a quarter turn. Multiplied on the right it acts after the
         // scaling, so the square from 10000 to 50000 becomes 10 to 50, then x 70 to 110 and y 10
         // to 50.
         const XFORM turn{0, 1, -1, 0, 120, 0};
         ModifyWorldTransform(dc, &turn, MWT_RIGHTMULTIPLY);
         Rectangle(dc, 10000, 10000, 50000, 50000);
         ModifyWorldTransform(dc, nullptr, MWT_IDENTITY);
         SetWindowOrgEx(dc, -10, -10, nullptr);
         SetViewportOrgEx(dc, 5, 5, nullptr);
         FilledMiddle(dc);
       },
       kEnhancedOnly},
      {"mapping of a Windows metafile",
       [](HDC dc) {
         SaveDC(dc);
         // Takes the place of the 160 x 120 window that Wmf set, with units a hundred times as
         // fine: 1000 to 15000 covers what 10 to 150 did. RestoreDC brings the coarser window
         // back.
         SetWindowExtEx(dc, 16000, 12000, nullptr);
         Ellipse(dc, 1000, 1000, 15000, 11000);
         RestoreDC(dc, -1);
         OffsetWindowOrgEx(dc, -10, -10, nullptr);
         // Doubles the window to 320 x 240, which halves what is drawn next: with the origin at
         // -10, the fill's left edge at 40 comes out at (40 + 10) / 2 = 25.
         ScaleWindowExtEx(dc, 2, 1, 2, 1, nullptr);
         FilledMiddle(dc);
       },
       kWindowsOnly},
  };
  return rows;
}

// Offset of the first record of TYPE in an enhanced metafile, or 0.
size_t FindRecord(const Bytes& emf, DWORD type) {
  // Each record starts with its type and its size in bytes, and the size leads to the next record.
  // A size under 8 cannot even cover those two fields, and 0 would never advance, so the walk
  // stops there. Offset 0 is also where the header record lies, so a search for type 1 gives 0 on
  // success.
  for (size_t at = 0; at + 8 <= emf.size();) {
    const DWORD t = emf[at] | emf[at + 1] << 8 | emf[at + 2] << 16 | DWORD(emf[at + 3]) << 24;
    const DWORD size = emf[at + 4] | emf[at + 5] << 8 | emf[at + 6] << 16 | DWORD(emf[at + 7]) << 24;
    if (t == type) return at;
    if (size < 8) break;
    at += size;
  }
  return 0;
}

// Offset of the first record of FUNCTION in a placeable metafile, or 0.
size_t FindMetaRecord(const Bytes& wmf, WORD function) {
  // Records begin behind the 22-byte placeable header and the 18-byte metafile header. Their sizes
  // count 16-bit words, and the smallest record, a size and a function number, has 3; anything
  // less ends the walk.
  for (size_t at = 22 + 18; at + 6 <= wmf.size();) {
    const DWORD words = wmf[at] | wmf[at + 1] << 8 | wmf[at + 2] << 16 | DWORD(wmf[at + 3]) << 24;
    if ((wmf[at + 4] | wmf[at + 5] << 8) == function) return at;
    if (words < 3) break;
    at += words * 2;
  }
  return 0;
}

// A 32 x 32 icon (type 1) or cursor (type 2) of 24-bit colour, its middle
// opaque.
Bytes MaskedIcon(uint16_t type) { return qvtest::MaskedIcon(type, qvtest::Rgb(200, 0, 0)); }

// --- rendering -------------------------------------------------------------

class PictureCheck : public testing::Test {
protected:
  // Runs before each test of this fixture, and the lock ends with it, before anything is rendered.
  // With enlarging on, the 200 x 200 limits turn the 160 x 120 frame into 200 x 150.
  void SetUp() override {
    CSettingsLock lock(g_Settings);
    g_Settings.ShowInfo = 0;
    g_Settings.ExpandBitmap = 1;
    g_Settings.UseMenuColor = 0;
    g_Settings.BackColor = kBack;
    g_Settings.xmax = 200;
    g_Settings.ymax = 200;
  }
};

TEST_F(PictureCheck, MetafilesGdiWritesPassAndAreDrawn) {
  for (const DrawingRow& row : Drawings()) {
    for (bool wmf : {false, true}) {
      if (row.recorded == (wmf ? kEnhancedOnly : kWindowsOnly)) continue;
      SCOPED_TRACE(std::string(row.what) + (wmf ? ", Windows metafile" : ", enhanced metafile"));
      const Bytes b = wmf ? Wmf(row.draw) : Emf(row.draw);
      ASSERT_GT(b.size(), 100u);
      // The check gets the bytes directly and the renderer gets them from a file, so a failure
      // shows whether the check or the drawing turned the picture down.
      EXPECT_TRUE(qvtest::Check(b));
      const RenderedBitmap r(kScratch.Write(wmf ? L"gdi.wmf" : L"gdi.emf", b));
      EXPECT_TRUE(r.result);
      EXPECT_NE(r.bitmap, nullptr);
    }
  }
}

// The system's loader reads metafiles by their content, whatever the name,
// and after stream headers: each still shows the picture, fitted to
// 200 x 150, its transparent parts in the picture background.
TEST_F(PictureCheck, GoodMetafilesKeepTheirThumbnails) {
  const Bytes emf = Emf(FilledMiddle), wmf = Wmf(FilledMiddle);
  struct Row {
    const char* what;
    const wchar_t* name;
    Bytes bytes;
  };
  const Row rows[] = {
      {"enhanced metafile", L"good.emf", emf},
      {"enhanced metafile named .wmf", L"enhanced.wmf", emf},
      {"placeable metafile", L"good.wmf", wmf},
      {"enhanced metafile behind a picture stream header", L"stream.emf", Behind("lt\0\0", emf)},
      {"placeable metafile behind two headers", L"stream.wmf", Behind("QQQQ", Behind("lt\0\0", wmf))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const RenderedBitmap r(kScratch.Write(row.name, row.bytes));
    ASSERT_TRUE(r.result);
    const qvtest::BitmapPixels p = qvtest::ReadBitmap(r.bitmap);
    // The frame is enlarged by 200 / 160 = 1.25, so the fill covers about x 50 to 150 and y 37 to
    // 112. The point (100, 75) is its centre, and the two points near the corners lie well outside
    // it.
    EXPECT_TRUE(qvtest::PixelIs(p.px, p.width, 100, 75, qvtest::RgbOfColorRef(kFill)));
    EXPECT_EQ(p.width, 200);
    EXPECT_EQ(p.height, 150);
    EXPECT_TRUE(qvtest::PixelIs(p.px, p.width, 2, 2, qvtest::RgbOfColorRef(kBack)));
    EXPECT_TRUE(qvtest::PixelIs(p.px, p.width, 197, 147, qvtest::RgbOfColorRef(kBack)));
  }
}

// Pictures that, unchecked, make the system's player replay a record
// forever, spend seconds to minutes in GDI's curve, region and wide-line
// code, or fault in the loader. Each gives FALSE and leaves nothing; a regression hangs or
// crashes this test instead.
TEST_F(PictureCheck, PicturesTheSystemCannotDrawGiveUnsupported) {
  // Takes the bytes by value, so the recording stays intact for the other rows. Offset 0 is what
  // the searches return for a record not found, and nothing is written then.
  const auto patched = [](Bytes b, size_t at, uint32_t v) {
    if (at) Put32(b, at, v);
    return b;
  };
  const Bytes shapes = Emf([](HDC dc) {
    FilledMiddle(dc);
    Ellipse(dc, 40, 30, 120, 90);
  });
  const size_t ellipse = FindRecord(shapes, EMR_ELLIPSE);
  ASSERT_NE(ellipse, 0u);
  // Type 1 is the header record at offset 0, so the sum is the header's size and with it the
  // offset of the next record. The low two bytes of that size are enough for so short a header.
  const size_t second = FindRecord(shapes, 1) + (shapes[4] | shapes[5] << 8);  // after the header
  const Bytes stretched = Emf([](HDC dc) {
    SmallDib dib;
    StretchDIBits(dc, 10, 10, 60, 40, 0, 0, 4, 4, dib.bits.data(), dib.info, DIB_RGB_COLORS, SRCCOPY);
  });
  // This record keeps the offset of its bitmap header at byte 48 and that of its pixels at byte
  // 56. The rows below set them to 0x7FFFFFF0, where adding just the 40 bytes of a header already
  // passes the signed 32-bit range.
  const size_t stretch = FindRecord(stretched, EMR_STRETCHDIBITS);
  ASSERT_NE(stretch, 0u);
  // Byte 4 of a record holds its size, the step to the next one, so a reader that trusts the 0
  // stays where it is.
  const Bytes sizeZero = patched(shapes, second + 4, 0);
  const Bytes wmf = Wmf(FilledMiddle);
  // Wmf records the window's origin and then its extent, so this is the second record. Its first
  // four bytes are the size that a row below sets to 0.
  const size_t wmfSecond = FindMetaRecord(wmf, META_SETWINDOWEXT);
  ASSERT_NE(wmfSecond, 0u);
  Bytes cursorWidth0 = MaskedIcon(2), cursorHeight0 = MaskedIcon(2), iconWidth0 = MaskedIcon(1),
        iconHeight0 = MaskedIcon(1);
  // The icon directory takes 6 + 16 = 22 bytes and the bitmap header follows, so its width lies at
  // 26 and its height at 30.
  Put32(cursorWidth0, 26, 0);
  Put32(cursorHeight0, 30, 0);
  Put32(iconWidth0, 26, 0);
  Put32(iconHeight0, 30, 0);

  struct Row {
    const char* what;
    const wchar_t* name;
    Bytes bytes;
  };
  // The recordings are made while this table is built, before the count of GDI objects is taken,
  // so their pens and DCs do not enter it.
  const Row rows[] = {
      {"EMF whose second record claims size 0", L"size0.emf", sizeZero},
      {"the same named .wmf", L"size0.wmf", sizeZero},
      {"the same behind a picture stream header", L"stream.wmf", Behind("lt\0\0", sizeZero)},
      {"EMR_ELLIPSE whose left is 0x76000064", L"ellipse.emf", patched(shapes, ellipse + 8, 0x76000064)},
      {"EMR_STRETCHDIBITS with its bitmap header at 0x7FFFFFF0", L"bmi.emf", patched(stretched, stretch + 48, 0x7FFFFFF0)},
      {"EMR_STRETCHDIBITS with its pixels at 0x7FFFFFF0", L"bits.emf", patched(stretched, stretch + 56, 0x7FFFFFF0)},
      {"arc 64 million units wide", L"arc.emf", Emf([](HDC dc) { Arc(dc, -64000000, 10, 100, 100, 0, 0, 5, 5); })},
      {"angle arc of radius 64 million", L"anglearc.emf", Emf([](HDC dc) { AngleArc(dc, 50, 50, 64000000, 0, 90); })},
      {"pen 4 million units wide", L"pen.emf", Emf([](HDC dc) {
         HPEN pen = CreatePen(PS_SOLID, 4000000, RGB(255, 0, 0));
         HGDIOBJ old = SelectObject(dc, pen);
         MoveToEx(dc, 10, 10, nullptr);
         LineTo(dc, 100, 100);
         SelectObject(dc, old);
         DeleteObject(pen);
       })},
      {"ellipse stroked with a pen 64 frames wide", L"widepen.emf", Emf([](HDC dc) {
         HPEN pen = CreatePen(PS_SOLID, 10240, RGB(255, 0, 0));
         HGDIOBJ old = SelectObject(dc, pen);
         Ellipse(dc, -5120, -5120, 5120, 5120);
         SelectObject(dc, old);
         DeleteObject(pen);
       })},
      {"viewport 4 million times the window", L"viewport.emf", Emf([](HDC dc) {
         // The record itself holds small numbers, and only the mapping makes them huge: the
         // ellipse, 3 units wide, becomes 12 million. Limits on the coordinates alone would let it
         // pass.
         SetMapMode(dc, MM_ANISOTROPIC);
         SetWindowExtEx(dc, 1, 1, nullptr);
         SetViewportExtEx(dc, 4000000, 4000000, nullptr);
         Ellipse(dc, -1, -1, 2, 2);
       })},
      {"world transform of scale 4 million", L"world.emf", Emf([](HDC dc) {
         // Reaches the same 12 million units through the world transform, with the window and
         // viewport left as they were.
         SetGraphicsMode(dc, GM_ADVANCED);
         const XFORM x{4e6f, 0, 0, 4e6f, 0, 0};
         SetWorldTransform(dc, &x);
         Ellipse(dc, -1, -1, 2, 2);
       })},
      {"WMF whose second record claims size 0", L"size0-placeable.wmf", patched(wmf, wmfSecond, 0)},
      {"WMF pen 32000 units wide in a window of one unit", L"pen.wmf", Wmf([](HDC dc) {
         // Recorded after the 160 x 120 window of Wmf, so it replaces it: one unit is now the
         // whole width of the picture, and the pen is 32000 pictures wide.
         SetWindowExtEx(dc, 1, 1, nullptr);
         HPEN pen = CreatePen(PS_SOLID, 32000, RGB(255, 0, 0));
         HGDIOBJ old = SelectObject(dc, pen);
         MoveToEx(dc, 0, 0, nullptr);
         LineTo(dc, 1, 1);
         SelectObject(dc, old);
         DeleteObject(pen);
       })},
      {"cursor whose bitmap has width 0", L"width0.cur", cursorWidth0},
      {"cursor whose bitmap has height 0", L"height0.cur", cursorHeight0},
      {"icon whose bitmap has width 0", L"width0.ico", iconWidth0},
      {"icon whose bitmap has height 0", L"height0.ico", iconHeight0},
  };
  {
    // the system's caches, before counting
    const RenderedBitmap warm(kScratch.Write(L"warm.emf", Emf(FilledMiddle)));
    // The block ends here so that this bitmap is deleted before the count is taken; otherwise the
    // count would start one too high.
    ASSERT_TRUE(warm.result);
  }
  const DWORD before = qvtest::LiveGdiObjects();
  for (const Row& row : rows) {
    std::printf("%s\n", row.what);
    std::fflush(stdout);  // which one it was, should it hang
    const RenderedBitmap r(kScratch.Write(row.name, row.bytes));
    EXPECT_FALSE(r.result) << row.what;
    EXPECT_EQ(r.bitmap, nullptr) << row.what;
  }
  // The RenderedBitmap of each round is gone by now, so a difference is something that a refused
  // picture left behind.
  EXPECT_EQ(qvtest::LiveGdiObjects(), before);
}

// --- the loader's premises --------------------------------------------------

HRESULT LoadPicture(const Bytes& b, SHORT* type) {
  // The stream gets its own copy of the bytes. If it cannot be made, the function returns without
  // writing type, so a caller may read type only after success.
  IStream* stream = SHCreateMemStream(b.data(), static_cast<UINT>(b.size()));
  if (!stream) return E_OUTOFMEMORY;
  IPicture* picture = nullptr;
  const HRESULT hr = OleLoadPicture(stream, 0, FALSE, IID_IPicture, reinterpret_cast<void**>(&picture));
  stream->Release();
  *type = PICTYPE_UNINITIALIZED;
  // With no picture loaded, type keeps PICTYPE_UNINITIALIZED, the value the table below uses for
  // "not read".
  if (picture) {
    picture->get_Type(type);
    picture->Release();
  }
  return hr;
}

// Why the check looks behind stream headers and walks no plain Windows
// metafile: what the system's loader reads.
TEST(SystemLoader, ReadsPicturesBehindStreamHeadersAndNoPlainMetafile) {
  const Bytes emf = Emf(FilledMiddle), placeable = Wmf(FilledMiddle);
  // Cutting off the 22 bytes of the placeable header leaves the metafile just as GDI wrote it.
  const Bytes plain(placeable.begin() + 22, placeable.end());
  struct Row {
    const char* what;
    Bytes bytes;
    SHORT type;  // PICTYPE_UNINITIALIZED: not read
  };
  const Row rows[] = {
      {"enhanced metafile", emf, PICTYPE_ENHMETAFILE},
      {"placeable metafile", placeable, PICTYPE_METAFILE},
      {"enhanced metafile behind lt", Behind("lt\0\0", emf), PICTYPE_ENHMETAFILE},
      {"placeable metafile behind another header", Behind("QQQQ", placeable), PICTYPE_METAFILE},
      {"plain Windows metafile", plain, PICTYPE_UNINITIALIZED},
  };
  for (const Row& row : rows) {
    SHORT type;
    const HRESULT hr = LoadPicture(row.bytes, &type);
    // A failed load counts as PICTYPE_UNINITIALIZED, so one comparison serves the rows that must
    // load and the one that must not, and type is not read when LoadPicture may have left it
    // unset.
    EXPECT_EQ(SUCCEEDED(hr) ? type : SHORT(PICTYPE_UNINITIALIZED), row.type) << row.what << ", hr " << std::hex << hr;
  }
}

}  // namespace
