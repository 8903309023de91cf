// Pictures the system's picture loader cannot read (PNG on Windows, TIFF, and
// whatever codecs the system has) through the Windows Imaging Component: the
// first frame, reduced smoothly to the wanted size and laid over the picture
// background where it is transparent.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "decoders/PictureSource.h"

struct IWICBitmapFrameDecode;
struct IWICImagingFactory;

class CWicPicture : public CDecodedPicture {
public:
  CWicPicture() = default;
  ~CWicPicture();
  CWicPicture(const CWicPicture&) = delete;
  CWicPicture& operator=(const CWicPicture&) = delete;

  // Finds a decoder for the file and reads its first frame's size. false when
  // no codec of the system reads it (or COM is not initialised on this thread).
  bool Open(const wchar_t* path);
  bool Open(const PictureFile& file) override { return Open(file.path); }

  // After Open: the first frame's size in pixels.
  PixelSize Size() const override { return m_size; }

  // What a decode to cx x cy takes on this side: a strip of the frame, the
  // reduction and the pixels (the codec's own memory is its business).
  uint64_t DrawingBytes(int cx, int cy) const override;

  // Decodes once, into exactly cx x cy pixels over BACKGROUND (a COLORREF):
  // 32-bit 0x00RRGGBB values, rows top first (a top-down 32-bit DIB). false
  // when the codec fails before the last row, or when DrawingBytes(cx, cy) is
  // beyond the decode budget.
  bool Decode(int cx, int cy, COLORREF background, std::vector<uint32_t>& pixels) override;

private:
  void Close();

  IWICImagingFactory* m_factory = nullptr;
  IWICBitmapFrameDecode* m_frame = nullptr;  // holds its decoder and the file
  PixelSize m_size = {0, 0};
  bool m_decoded = false;
};
