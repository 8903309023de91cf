// Where everything of a thumbnail goes: the picture's pixel size, its size
// after the limits, and the bands of the bitmap. Integers only, no Windows.
#pragma once
#include <cstdint>

namespace quorvel {

struct Extent {
  int32_t cx = 0;
  int32_t cy = 0;
  bool operator==(const Extent& o) const { return cx == o.cx && cy == o.cy; }
};

struct Box {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Box& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

// HIMETRIC (0.01 mm) to screen pixels at the given dots per inch, rounded to
// the nearest pixel as (dpi * himetric + 1270) / 2540.
Extent NaturalSize(int32_t himetricWidth, int32_t himetricHeight, int32_t dpiX, int32_t dpiY);

// The limits as the settings hold them; below 0 counts as 0, no limit.
struct FitLimits {
  int32_t xmax = 200;
  int32_t ymax = 200;
  bool expand = true;  // enlarge a picture narrower than xmax to xmax
};

// First the width is brought to xmax (when it is wider, or always with
// expand), then a height above ymax is brought down, each step keeping the
// aspect ratio; a side brought below one pixel stays one pixel. A side of 0
// pixels leaves the size as it is.
Extent FitPicture(Extent natural, const FitLimits& limits);

struct ThumbnailLayout {
  int32_t width = 0;          // of the bitmap
  int32_t height = 0;
  int32_t captionHeight = 0;  // 0 without captions
  int32_t margin = 0;         // how much wider the captions are than the picture
  Box nameBand;               // top band, the name caption centred in it
  Box picture;                // where the picture is drawn
  Box infoBand;               // bottom band, the information caption
};

// Captions are given by their text extents; without captions pass none and
// the bitmap is exactly the fitted picture.
ThumbnailLayout LayOutThumbnail(Extent fitted, bool withCaptions, Extent nameExtent = {},
                                Extent infoExtent = {});

// IPicture::Render's source rectangle: the whole picture, read from its top
// row downwards, since HIMETRIC coordinates grow upwards.
struct RenderSource {
  int32_t x, y, cx, cy;
};
RenderSource WholePictureSource(int32_t himetricWidth, int32_t himetricHeight);

}  // namespace quorvel
