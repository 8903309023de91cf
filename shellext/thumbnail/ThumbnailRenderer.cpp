// Draws a picture file into the bitmap of a thumbnail: the scaled JPEG decoder,
// the system's picture loader or the Windows Imaging Component decodes it,
// ThumbnailLayout says where everything goes, GDI draws.
#include "thumbnail/ThumbnailRenderer.h"

#include <ole2.h>
#include <olectl.h>
#include <shlwapi.h>

#include <string>
#include <vector>

#include "thumbnail/Captions.h"
#include "decoders/JpegDecoder.h"
#include "thumbnail/PictureFileCheck.h"
#include "settings/Settings.h"
#include "thumbnail/ThumbnailLayout.h"
#include "decoders/WicDecoder.h"
#include "ComPtr.h"

namespace {

using quorvel::Extent;

// One owner per handle kind, so every early return cleans up.
class FileHandle {
public:
  explicit FileHandle(HANDLE h) : m_h(h) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h); }
  explicit operator bool() const { return m_h != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return m_h; }
private:
  HANDLE m_h;
};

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

// The system's picture loader. Where OleLoadPictureFile is not implemented
// (Wine), the same decoder reads a read-only stream on the file.
HRESULT LoadPicture(const WCHAR* path, IPicture** picture) {
  *picture = nullptr;
  VARIANT name;
  VariantInit(&name);
  name.vt = VT_BSTR;
  name.bstrVal = SysAllocString(path);
  if (!name.bstrVal) return E_OUTOFMEMORY;
  ComPtr<IDispatch> dispatch;
  HRESULT hr = OleLoadPictureFile(name, &dispatch);
  VariantClear(&name);
  if (SUCCEEDED(hr))
    return dispatch.get() ? dispatch->QueryInterface(IID_IPicture, reinterpret_cast<void**>(picture))
                          : E_FAIL;
  if (hr != E_NOTIMPL) return hr;
  ComPtr<IStream> stream;
  hr = SHCreateStreamOnFileW(path, STGM_READ | STGM_SHARE_DENY_NONE, &stream);
  if (FAILED(hr)) return hr;
  return OleLoadPicture(stream.get(), 0, FALSE, IID_IPicture, reinterpret_cast<void**>(picture));
}

// The file's size and first bytes, through a handle that shares everything:
// a process that has the file open for writing does not stop the thumbnail.
bool ReadHeadAndSize(HANDLE file, std::vector<uint8_t>& head, uint64_t& size) {
  LARGE_INTEGER li{};
  if (!GetFileSizeEx(file, &li)) return false;
  size = static_cast<uint64_t>(li.QuadPart);
  head.resize(size < quorvel::kPictureHeadBytes ? static_cast<size_t>(size) : quorvel::kPictureHeadBytes);
  DWORD read = 0;
  if (!head.empty() && !ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &read, nullptr))
    return false;
  head.resize(read);
  return true;
}

// The picture's pixels come from the scaled JPEG decoder or the imaging
// component, which hand them out at exactly the fitted size, or from the
// system's picture loader, which draws itself with IPicture::Render.
struct PictureSource {
  CJpegPicture* jpeg = nullptr;
  CWicPicture* wic = nullptr;
  IPicture* ole = nullptr;
  OLE_XSIZE_HIMETRIC himetricWidth = 0;
  OLE_YSIZE_HIMETRIC himetricHeight = 0;
};

// The HIMETRIC size the system's loader gives a bitmap: its pixels at the
// screen's resolution, so the natural size is the size as seen in pixels
// (whatever resolution the file records).
void SetPixelSize(PictureSource& source, PixelSize pixels) {
  WindowDC screen(nullptr);
  source.himetricWidth = MulDiv(pixels.width, 2540, GetDeviceCaps(screen, LOGPIXELSX));
  source.himetricHeight = MulDiv(pixels.height, 2540, GetDeviceCaps(screen, LOGPIXELSY));
}

enum class Drawn { kYes, kNo, kDecodeFailed };

// Everything after the load: the captions, the fitting, the layout and the drawing.
Drawn DrawThumbnail(CThumbnailTarget& target, uint64_t fileBytes, const PictureSource& source) {
  const WCHAR* path = target.m_path;
  Extent natural;
  {
    WindowDC screen(nullptr);
    natural = quorvel::NaturalSize(source.himetricWidth, source.himetricHeight,
                                   GetDeviceCaps(screen, LOGPIXELSX), GetDeviceCaps(screen, LOGPIXELSY));
  }
  const std::wstring info = quorvel::InformationCaption(natural.cx, natural.cy, fileBytes);

  // The settings stay locked through all drawing: an OK in the settings
  // dialog on another thread waits rather than showing half its values.
  CSettingsLock lock(g_Settings);
  const Extent fitted = quorvel::FitPicture(
      natural, {g_Settings.xmax, g_Settings.ymax, g_Settings.ExpandBitmap != 0});
  const bool captions = g_Settings.ShowInfo != 0;

  const COLORREF background = g_Settings.UseMenuColor ? GetSysColor(COLOR_MENU) : g_Settings.BackColor;

  // Decoded before anything is made, so that a JPEG the decoder cannot finish
  // still goes to the next loader. Transparency is laid over the background here.
  std::vector<uint32_t> pixels;
  if (source.jpeg && !source.jpeg->Decode(fitted.cx, fitted.cy, pixels)) return Drawn::kDecodeFailed;
  if (source.wic && !source.wic->Decode(fitted.cx, fitted.cy, background, pixels)) return Drawn::kDecodeFailed;

  WindowDC screen(GetDesktopWindow());
  GdiObject<HFONT> font;
  std::wstring name;
  quorvel::ThumbnailLayout layout;
  if (captions) {
    font.reset(CreateFontIndirectA(&g_Settings.InfoFont));
    name = quorvel::NameCaption(path);
    Selection measuring(screen, font);
    layout = quorvel::LayOutThumbnail(fitted, true, TextExtent(screen, name), TextExtent(screen, info));
  } else {
    layout = quorvel::LayOutThumbnail(fitted, false);
  }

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
    if (!source.ole) {
      BITMAPINFO bi{};
      bi.bmiHeader.biSize = sizeof bi.bmiHeader;
      bi.bmiHeader.biWidth = fitted.cx;
      bi.bmiHeader.biHeight = -fitted.cy;  // rows top first
      bi.bmiHeader.biPlanes = 1;
      bi.bmiHeader.biBitCount = 32;
      bi.bmiHeader.biCompression = BI_RGB;
      SetDIBitsToDevice(memory, layout.picture.left, layout.picture.top, fitted.cx, fitted.cy, 0, 0, 0,
                        fitted.cy, pixels.data(), &bi, DIB_RGB_COLORS);
    } else {
      // The default stretch mode ANDs dropped pixels together and posterises
      // photographs; HALFTONE averages them (and wants its brush origin set).
      SetStretchBltMode(memory, HALFTONE);
      SetBrushOrgEx(memory, 0, 0, nullptr);
      const quorvel::RenderSource rs = quorvel::WholePictureSource(source.himetricWidth, source.himetricHeight);
      source.ole->Render(memory, layout.picture.left, layout.picture.top, fitted.cx, fitted.cy, rs.x, rs.y,
                         rs.cx, rs.cy, nullptr);
    }
  }
  target.m_bitmap = bitmap.release();
  return Drawn::kYes;
}

}  // namespace

BOOL RenderThumbnail(CThumbnailTarget& target) {
  if (target.m_bitmap) return TRUE;
  const WCHAR* path = target.m_path;

  ComPtr<IPicture> picture;
  CJpegPicture jpeg;
  CWicPicture wic;
  uint64_t fileBytes = 0;
  {
    // Held open until the picture is loaded, so the size and the checked head
    // belong to the file the loaders read.
    FileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return FALSE;
    std::vector<uint8_t> head;
    if (!ReadHeadAndSize(file.get(), head, fileBytes) ||
        !quorvel::PictureFileIsIntact(head.data(), head.size(), fileBytes))
      return FALSE;

    // A JPEG goes through the scaled decoder, upright as the camera recorded it.
    if (jpeg.Open(path)) {
      PictureSource source;
      source.jpeg = &jpeg;
      SetPixelSize(source, jpeg.Size());
      const Drawn drawn = DrawThumbnail(target, fileBytes, source);
      if (drawn != Drawn::kDecodeFailed) return drawn == Drawn::kYes;
      // A JPEG the decoder could not finish: the other loaders may still read it.
    }
    if (FAILED(LoadPicture(path, &picture)) || !picture.get()) {
      // What the system's loader cannot read, the imaging component's codecs may.
      if (!wic.Open(path)) return FALSE;
    }
  }

  PictureSource source;
  if (picture.get()) {
    source.ole = picture.get();
    picture->get_Width(&source.himetricWidth);
    picture->get_Height(&source.himetricHeight);
  } else {
    source.wic = &wic;
    SetPixelSize(source, wic.Size());
  }
  return DrawThumbnail(target, fileBytes, source) == Drawn::kYes;
}
