// The system's picture loader (OLE Automation): bitmaps, icons, cursors,
// metafiles, and whatever else the system reads. It draws itself, scaled by
// GDI, with IPicture::Render.
#pragma once
#include <ole2.h>
#include <olectl.h>

#include "ComPtr.h"
#include "decoders/PictureSource.h"

class COlePicture : public CPictureSource {
public:
  // false also when the loader reads the file as a picture of no size or of a
  // negative one (a few bytes of text, a metafile header turned inside out).
  bool Open(const PictureFile& file) override;
  PixelSize Size() const override { return m_size; }
  // The loader decoded the whole picture at Open; drawing takes only GDI's own.
  uint64_t DrawingBytes(int, int) const override { return 0; }
  bool Draw(HDC dc, const RECT& box, COLORREF background) override;

private:
  ComPtr<IPicture> m_picture;
  OLE_XSIZE_HIMETRIC m_himetricWidth = 0;
  OLE_YSIZE_HIMETRIC m_himetricHeight = 0;
  PixelSize m_size = {0, 0};
};
