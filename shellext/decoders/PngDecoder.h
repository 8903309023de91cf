// PNG pictures through libspng: every colour type and bit depth, transparency
// (an alpha channel or a tRNS chunk) laid over the picture background. Rows
// stream from the file into the reducer (a mean, then Lanczos, which keeps
// screenshots and text crisp), so a big picture never needs a
// buffer of its full size; only an interlaced one, whose rows arrive in seven
// passes, is decoded whole, and only within the decode budget. The file is
// read through a handle, and the chunks the thumbnail does not need are
// skipped unread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "decoders/PictureSource.h"
#include "decoders/PngRows.h"

class CPngPicture : public CDecodedPicture {
public:
  CPngPicture();
  ~CPngPicture();
  CPngPicture(const CPngPicture&) = delete;
  CPngPicture& operator=(const CPngPicture&) = delete;

  // Reads the chunks before the pixel data of a file that starts with the PNG
  // signature. false for any other file or chunks the library refuses: the
  // next source is tried.
  bool Open(const PictureFile& file) override;
  using CPictureSource::Open;

  // After Open: the size in pixels and what the header says.
  PixelSize Size() const override;
  const quorvel::PngHeader& Header() const { return m_header; }

  // What a decode to cx x cy takes: the rows, or the whole picture when it
  // is interlaced, and the reduction.
  uint64_t DrawingBytes(int cx, int cy) const override;

  // Decodes once, into exactly cx x cy pixels over BACKGROUND (a COLORREF):
  // 32-bit 0x00RRGGBB values, rows top first. false when the library stops
  // before the last row (a truncated or corrupt file) or the decode would not
  // fit the budget. Reads no further than the last row needs.
  bool Decode(int cx, int cy, COLORREF background, std::vector<uint32_t>& pixels) override;

private:
  struct State;
  std::unique_ptr<State> m_state;
  quorvel::PngHeader m_header;
  int m_channels = 3;  // of the rows asked for: 4 when the picture may be transparent
};
