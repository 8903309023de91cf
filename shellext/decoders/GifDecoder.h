// GIF pictures through giflib: the first image only, laid on the logical screen
// where the file places it, its transparent index over the picture background,
// interlaced rows put back in their places, and reduced smoothly to the wanted
// size as the rows arrive. Reading stops after that image, so an animation of
// thousands of frames costs what its first frame costs.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "decoders/CanvasRows.h"
#include "decoders/PictureSource.h"

class CGifPicture : public CDecodedPicture {
public:
  CGifPicture();
  ~CGifPicture();
  CGifPicture(const CGifPicture&) = delete;
  CGifPicture& operator=(const CGifPicture&) = delete;

  // Reads the header, the global palette and the records up to the first
  // image's descriptor. false when the file is no GIF giflib reads, or has no
  // image (the caller then tries another source).
  bool Open(const PictureFile& file) override;
  using CPictureSource::Open;

  // After Open: the logical screen's size, the first image's place on it,
  // whether it is interlaced and its transparent index (-1 for none).
  PixelSize Size() const override { return {m_canvas.width, m_canvas.height}; }
  quorvel::FrameRect Frame() const { return m_frame; }
  bool Interlaced() const { return m_interlaced; }
  int TransparentIndex() const { return m_transparent; }

  // What a decode of the first image to cx x cy takes.
  uint64_t DrawingBytes(int cx, int cy) const override;

  // Decodes the first image once, into exactly cx x cy pixels over BACKGROUND
  // (a COLORREF): 32-bit 0x00RRGGBB values, rows top first. false when the
  // image's data end or break before its last needed row, or when its buffers
  // would not fit the decode budget.
  bool Decode(int cx, int cy, COLORREF background, std::vector<uint32_t>& pixels) override;

private:
  uint64_t KeptRowsBytes() const;
  struct State;
  std::unique_ptr<State> m_state;
  quorvel::CanvasSize m_canvas = {0, 0};
  quorvel::FrameRect m_frame = {0, 0, 0, 0};
  bool m_interlaced = false;
  int m_transparent = -1;
};
