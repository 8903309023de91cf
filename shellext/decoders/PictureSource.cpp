/*
 * Opens a picture file with its first bytes already read, keeps it alive while a decoder may still
 * read from it, and paints decoded pixels into a device context.
 */
#include "decoders/PictureSource.h"

#include <new>

#include "thumbnail/PictureFileCheck.h"

bool COpenedPicture::Open(const wchar_t* path) {
  if (!m_reader.Open(path)) return false;
  const uint64_t size = m_reader.Size();
  m_head.resize(size < quorvel::kPictureHeadBytes ? size_t(size) : quorvel::kPictureHeadBytes);
  // Shrinks the head to what was really read, before its address is handed out below.
  m_head.resize(m_reader.Read(m_head.data(), m_head.size()));
  m_file = {path, m_head.data(), m_head.size(), size, &m_reader};
  return true;
}

bool CPictureSource::Open(const wchar_t* path) {
  // On the heap, so the reader's address a decoder keeps stays valid when ownership moves to
  // m_opened.
  std::unique_ptr<COpenedPicture> opened(new (std::nothrow) COpenedPicture);
  if (!opened || !opened->Open(path)) return false;
  const bool ok = Open(opened->File());
  // The file read before goes only now, after the state that read it.
  m_opened = std::move(opened);
  return ok;
}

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
