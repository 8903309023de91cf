// WebP pictures through libwebp: still pictures (lossy, lossless, with alpha)
// and the first frame of an animation. A picture whose colours libwebp can
// reduce by coverage while it decodes is scaled straight to the wanted size,
// so its memory follows that size; the others (lossy with alpha, whose colours
// libwebp would average without their alpha, a frame smaller than its canvas,
// an enlargement) are decoded whole within the decode budget and reduced
// smoothly. Transparent parts show the picture background.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoders/CanvasRows.h"
#include "decoders/PictureSource.h"

class CWebpPicture : public CDecodedPicture {
public:
  // Reads the whole file (within the decode budget) and its headers, and for
  // an animation finds its first frame. false when it is no WebP libwebp reads.
  bool Open(const PictureFile& file) override;
  using CPictureSource::Open;

  // After Open: the canvas's size, the first frame's place on it, and what
  // its bitstream holds.
  PixelSize Size() const override { return {m_canvas.width, m_canvas.height}; }
  quorvel::FrameRect Frame() const { return m_frame; }
  bool Animated() const { return m_animated; }
  bool HasAlpha() const { return m_alpha; }
  bool Lossless() const { return m_lossless; }

  // What a decode to cx x cy takes, the file read at Open included.
  uint64_t DrawingBytes(int cx, int cy) const override;

  // Decodes once, into exactly cx x cy pixels over BACKGROUND (a COLORREF):
  // 32-bit 0x00RRGGBB values, rows top first. false when libwebp fails (the
  // file is cut short or broken) or the buffers would not fit the decode budget.
  bool Decode(int cx, int cy, COLORREF background, std::vector<uint32_t>& pixels) override;

  // After Decode: whether libwebp scaled while decoding.
  bool ScaledWhileDecoding() const { return m_scaled; }

private:
  bool ScalesWhileDecoding(int cx, int cy) const;
  bool DecodeInto(int width, int height, bool scale, std::vector<uint8_t>& out) const;
  bool DecodeWhole(int cx, int cy, std::vector<uint8_t>& pbgra);

  std::vector<uint8_t> m_file;
  size_t m_bitsAt = 0, m_bitsSize = 0;  // the still picture, or the first frame's chunks
  quorvel::CanvasSize m_canvas = {0, 0};
  quorvel::FrameRect m_frame = {0, 0, 0, 0};
  bool m_animated = false, m_alpha = false, m_lossless = false;
  bool m_decoded = false, m_scaled = false;
};
