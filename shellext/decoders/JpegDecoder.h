// JPEG pictures through libjpeg-turbo: decoded straight at the smallest DCT scale
// that still covers the wanted size, reduced smoothly to that size and turned the
// way the camera recorded (EXIF orientation). Far cheaper than a full decode for
// big photos, and its errors come back as a failed call, never an exit. The file
// is read in blocks with ReadFile as the library asks for them, never mapped: a
// file cut short meanwhile, or a drive that stops answering, reads as ending there.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "decoders/ExifOrientation.h"
#include "decoders/PictureSource.h"

class CJpegPicture : public CDecodedPicture {
public:
  CJpegPicture();
  ~CJpegPicture();
  CJpegPicture(const CJpegPicture&) = delete;
  CJpegPicture& operator=(const CJpegPicture&) = delete;

  // Reads the file's header and EXIF orientation. false when it is no JPEG
  // the library can read (the caller then tries another loader).
  bool Open(const PictureFile& file) override;
  using CPictureSource::Open;

  // After Open: the size as stored in the file, its orientation (1..8), and the
  // size of the picture as seen.
  PixelSize StoredSize() const { return m_stored; }
  int Orientation() const { return m_orientation; }
  PixelSize Size() const override { return OrientedSize(m_stored, m_orientation); }

  // What a decode to cx x cy takes: the library's buffers at the scale it would
  // use (a progressive picture keeps all its coefficients, whatever the scale),
  // the reduction and the pixels.
  uint64_t DrawingBytes(int cx, int cy) const override;

  // Decodes once, into exactly cx x cy pixels of the picture as seen: 32-bit
  // 0x00RRGGBB values, rows top first (a top-down 32-bit DIB). false when the
  // library gives up before the last row, or when DrawingBytes(cx, cy) is
  // beyond the decode budget.
  bool Decode(int cx, int cy, std::vector<uint32_t>& pixels);
  // A JPEG has no transparency: the background is not used.
  bool Decode(int cx, int cy, COLORREF, std::vector<uint32_t>& pixels) override { return Decode(cx, cy, pixels); }

  // The DCT scale denominator (8, 4, 2 or 1) the last Decode used.
  int ScaleDenom() const { return m_denom; }

private:
  struct State;
  void Close();
  static bool ReadRows(State& s, bool cmyk, int wantW, int wantH, std::unique_ptr<class CAreaReducer>& reducer,
                       std::vector<uint8_t>& row);

  std::unique_ptr<State> m_state;
  PixelSize m_stored = {0, 0};
  int m_orientation = kOrientationNormal;
  int m_denom = 1;
};
