// One way of reading picture files. The renderer tries its sources in a fixed
// order; the first that opens a file and draws it gives the thumbnail. A new
// format is one more class behind this interface.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "decoders/ExifOrientation.h"
#include "decoders/FileReader.h"

// What the renderer has read of the file before any source sees it, and the
// file itself, open once for every source that tries it: a source rewinds
// the reader and reads through it, so all of them read the file that was
// checked, and none opens it again.
struct PictureFile {
  const wchar_t* path;
  const uint8_t* head;  // the file's first bytes
  size_t headSize;
  uint64_t size;        // of the whole file
  CFileReader* reader;  // open on the file while the source reads it
};

// A picture file opened and its head read, as the sources are handed it.
// PictureFile points into it, so it stays where it was made.
class COpenedPicture {
public:
  COpenedPicture() = default;
  COpenedPicture(const COpenedPicture&) = delete;
  COpenedPicture& operator=(const COpenedPicture&) = delete;

  // false when the file cannot be opened.
  bool Open(const wchar_t* path);
  const PictureFile& File() const { return m_file; }
  CFileReader& Reader() { return m_reader; }

private:
  CFileReader m_reader;
  std::vector<uint8_t> m_head;
  PictureFile m_file{};
};

class CPictureSource {
public:
  virtual ~CPictureSource() = default;

  // false when this source does not read the file: the next one is tried.
  virtual bool Open(const PictureFile& file) = 0;

  // For a caller that holds no open file (a test, the benchmark): opens PATH
  // as the renderer does, keeps it open as long as this source, and opens
  // the source on it.
  bool Open(const wchar_t* path);

  // After Open: the picture's size in pixels as seen.
  virtual PixelSize Size() const = 0;

  // After Open: the memory Draw takes for a box of cx x cy besides the bitmap
  // it draws into (working buffers, the library's own, the pixels it hands
  // over). The renderer weighs it with the bitmap against the decode budget
  // before either is allocated; a picture that does not fit is this source's
  // all the same and shows as unsupported, it is not passed on.
  virtual uint64_t DrawingBytes(int cx, int cy) const = 0;

  // Draws the whole picture into BOX of DC, scaled to the box's size, over
  // BACKGROUND where it is transparent (the box already holds that colour).
  // false when the picture cannot be read to its end: the caller drops what
  // was drawn and tries the next source.
  virtual bool Draw(HDC dc, const RECT& box, COLORREF background) = 0;

private:
  // Made by Open(path) alone; goes after the derived source's own state.
  std::unique_ptr<COpenedPicture> m_opened;
};

// Sources that decode straight into pixels of the wanted size.
class CDecodedPicture : public CPictureSource {
public:
  bool Draw(HDC dc, const RECT& box, COLORREF background) override;

  // Decodes once, into exactly cx x cy pixels of the picture as seen, laid
  // over BACKGROUND (a COLORREF) where it is transparent: 32-bit 0x00RRGGBB
  // values, rows top first (a top-down 32-bit DIB). false, allocating
  // nothing, when DrawingBytes(cx, cy) is beyond the decode budget.
  virtual bool Decode(int cx, int cy, COLORREF background, std::vector<uint32_t>& pixels) = 0;
};
