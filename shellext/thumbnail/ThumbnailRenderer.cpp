// Draws a picture file into the bitmap of a thumbnail: the first picture
// source that reads the file draws the picture, ThumbnailLayout says where
// everything goes, GDI draws the rest.
#include "thumbnail/ThumbnailRenderer.h"

#include <memory>
#include <new>
#include <string>

#include "decoders/DecodeBudget.h"
#include "decoders/FileReader.h"
#include "decoders/GifDecoder.h"
#include "decoders/JpegDecoder.h"
#include "decoders/OleDecoder.h"
#include "decoders/PngDecoder.h"
#include "decoders/WebpDecoder.h"
#include "decoders/WicDecoder.h"
#include "ExceptionBarrier.h"
#include "settings/Settings.h"
#include "thumbnail/Captions.h"
#include "thumbnail/PictureFileCheck.h"
#include "thumbnail/ThumbnailLayout.h"

namespace {

using quorvel::Extent;

// One owner per handle kind, so every early return cleans up.
class WindowDC {
public:
  explicit WindowDC(HWND wnd) : m_wnd(wnd), m_dc(GetDC(wnd)) {}
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;
  ~WindowDC() { Release(); }
  void Release() {
    if (m_dc) ReleaseDC(m_wnd, m_dc);
    m_dc = nullptr;
  }
  operator HDC() const { return m_dc; }
private:
  HWND m_wnd;
  HDC m_dc;
};

class MemoryDC {
public:
  explicit MemoryDC(HDC compatibleWith) : m_dc(CreateCompatibleDC(compatibleWith)) {}
  MemoryDC(const MemoryDC&) = delete;
  MemoryDC& operator=(const MemoryDC&) = delete;
  ~MemoryDC() { if (m_dc) DeleteDC(m_dc); }
  operator HDC() const { return m_dc; }
private:
  HDC m_dc;
};

template <class H>
class GdiObject {
public:
  explicit GdiObject(H h = nullptr) : m_h(h) {}
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  ~GdiObject() { if (m_h) DeleteObject(m_h); }
  void reset(H h) {
    if (m_h) DeleteObject(m_h);
    m_h = h;
  }
  H release() {
    H h = m_h;
    m_h = nullptr;
    return h;
  }
  operator H() const { return m_h; }
private:
  H m_h;
};

// Puts the previous object back into the device context when it goes, so an
// object is never deleted while still selected.
class Selection {
public:
  Selection(HDC dc, HGDIOBJ obj) : m_dc(dc), m_old(SelectObject(dc, obj)) {}
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  ~Selection() { if (m_old) SelectObject(m_dc, m_old); }
private:
  HDC m_dc;
  HGDIOBJ m_old;
};

void Fill(HDC dc, const quorvel::Box& box, COLORREF color) {
  GdiObject<HBRUSH> brush(CreateSolidBrush(color));
  const RECT rc{box.left, box.top, box.right, box.bottom};
  FillRect(dc, &rc, brush);
}

void DrawCaption(HDC dc, const std::wstring& text, const quorvel::Box& band) {
  RECT rc{band.left, band.top, band.right, band.bottom};
  // DT_CENTER alone: an ampersand underlines the next character, as in a menu.
  DrawTextW(dc, text.c_str(), -1, &rc, DT_CENTER);
}

Extent TextExtent(HDC dc, const std::wstring& text) {
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return {size.cx, size.cy};
}

// The rest of the file for the structural check, read through the same handle.
class CheckReader : public quorvel::PictureFileReader {
public:
  explicit CheckReader(CFileReader& file) : m_file(file) {}
  size_t ReadAt(uint64_t offset, uint8_t* to, size_t count) override { return m_file.ReadAt(offset, to, count); }

private:
  CFileReader& m_file;
};

enum class Drawn { kYes, kNo, kDecodeFailed };

// Everything after the load: the captions, the fitting, the layout and the drawing.
Drawn DrawThumbnail(CThumbnailTarget& target, uint64_t fileBytes, CPictureSource& source) {
  const PixelSize seen = source.Size();
  const Extent natural{seen.width, seen.height};
  const std::wstring info = quorvel::InformationCaption(natural.cx, natural.cy, fileBytes);

  // A copy of the values as stored now, taken in one holding of the lock
  // (never half of an OK). Nothing is held while the system's loader and GDI
  // draw: should they fault or never return, no other thread waits for us.
  const SettingsValues settings = g_Settings.ReadCurrent();
  const Extent fitted = quorvel::FitPicture(natural, {settings.xmax, settings.ymax, settings.ExpandBitmap != 0});
  const bool captions = settings.ShowInfo != 0;
  const COLORREF background = settings.UseMenuColor ? GetSysColor(COLOR_MENU) : settings.BackColor;

  WindowDC screen(GetDesktopWindow());
  GdiObject<HFONT> font;
  std::wstring name;
  quorvel::ThumbnailLayout layout;
  if (captions) {
    font.reset(CreateFontIndirectA(&settings.InfoFont));
    name = quorvel::NameCaption(target.m_path);
    Selection measuring(screen, font);
    layout = quorvel::LayOutThumbnail(fitted, true, TextExtent(screen, name), TextExtent(screen, info));
  } else {
    layout = quorvel::LayOutThumbnail(fitted, false);
  }

  // The bitmap (at most 4 bytes a pixel) and what the source needs to draw
  // into it, weighed before either is allocated. Too big is too big for any
  // source: the picture is unsupported, not passed on.
  const uint64_t bitmapBytes = quorvel::BufferBytes(
      quorvel::BufferBytes(static_cast<uint32_t>(layout.width), static_cast<uint32_t>(layout.height)), 4);
  if (layout.width < 1 || layout.height < 1 ||
      !quorvel::FitsDecodeBudget({bitmapBytes, source.DrawingBytes(fitted.cx, fitted.cy)}))
    return Drawn::kNo;

  GdiObject<HBITMAP> bitmap(CreateCompatibleBitmap(screen, layout.width, layout.height));
  if (!bitmap) return Drawn::kNo;  // too large for the display: nothing to put in the menu
  MemoryDC memory(screen);
  screen.Release();
  if (!memory) return Drawn::kNo;
  {
    Selection drawing(memory, bitmap);
    Fill(memory, {0, 0, layout.width, layout.height}, GetSysColor(COLOR_MENU));
    if (captions) {
      SetBkMode(memory, TRANSPARENT);
      SetTextColor(memory, GetSysColor(COLOR_MENUTEXT));
      Selection captionFont(memory, font);
      DrawCaption(memory, name, layout.nameBand);
      DrawCaption(memory, info, layout.infoBand);
    }
    Fill(memory, layout.picture, background);
    const RECT box{layout.picture.left, layout.picture.top, layout.picture.right, layout.picture.bottom};
    if (!source.Draw(memory, box, background)) return Drawn::kDecodeFailed;
  }
  target.m_bitmap = bitmap.release();
  return Drawn::kYes;
}

// The sources in the order they are tried; each of our own decoders takes a
// file by its signature bytes, whatever its name. JPEGs go through the scaled
// decoder, upright as the camera recorded them; PNG, WebP and GIF through
// their streaming decoders; the system's loader reads its formats (and a
// picture a decoder could not finish); the imaging component's codecs read
// what the loader cannot.
using SourceMaker = CPictureSource* (*)();
template <class T>
CPictureSource* Make() { return new (std::nothrow) T; }
struct Source {
  const char* name;
  SourceMaker make;
};
const Source kSources[] = {{"jpeg", Make<CJpegPicture>}, {"png", Make<CPngPicture>}, {"webp", Make<CWebpPicture>},
                           {"gif", Make<CGifPicture>},   {"ole", Make<COlePicture>},  {"wic", Make<CWicPicture>}};

BOOL Render(CThumbnailTarget& target) {
  if (target.m_bitmap) return TRUE;
  // Held open while the sources read the file, through this one handle, so
  // the size and the checked head belong to the file they read; shared with
  // readers, writers and deleters, so a process that has the file open does
  // not stop the thumbnail.
  COpenedPicture opened;
  if (!opened.Open(target.m_path)) return FALSE;
  const PictureFile& picture = opened.File();
  const uint64_t fileBytes = picture.size;
  CheckReader rest(opened.Reader());
  if (!quorvel::PictureFileIsIntact(picture.head, picture.headSize, fileBytes, rest)) return FALSE;

  for (const Source& each : kSources) {
    std::unique_ptr<CPictureSource> source(each.make());
    if (!source || !source->Open(picture)) continue;
    const Drawn drawn = DrawThumbnail(target, fileBytes, *source);
    if (drawn == Drawn::kYes) target.m_source = each.name;
    // A picture the source could not finish may still be read by the next.
    if (drawn != Drawn::kDecodeFailed) return drawn == Drawn::kYes;
  }
  return FALSE;
}

}  // namespace

BOOL RenderThumbnail(CThumbnailTarget& target) {
  // Whatever the sources held is gone with the unwinding; the face says
  // "unsupported" as for any picture that cannot be shown.
  return qvcom::ExceptionBarrier<BOOL>(FALSE, FALSE, [&] { return Render(target); });
}
