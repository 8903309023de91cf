#include "thumbnail/ThumbnailLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {
namespace {

// Sizes are 32-bit; an absurd picture (a metafile claiming kilometres) must
// saturate rather than wrap, so the bitmap simply fails to be created.
int32_t Saturate(double v) {
  if (!(v < static_cast<double>(std::numeric_limits<int32_t>::max())))
    return std::numeric_limits<int32_t>::max();
  if (v < static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);  // truncates toward zero
}

int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int32_t ToPixels(int32_t himetric, int32_t dpi) {
  return Saturate((int64_t{dpi} * himetric + 1270) / 2540);
}

// A side that is there stays at least one pixel, however thin the picture:
// a long strip still shows as a line rather than vanishing.
int32_t Scaled(int32_t side, double r) {
  const int32_t scaled = Saturate(side * r);
  return side > 0 && scaled < 1 ? 1 : scaled;
}

}  // namespace

Extent NaturalSize(int32_t himetricWidth, int32_t himetricHeight, int32_t dpiX, int32_t dpiY) {
  return {ToPixels(himetricWidth, dpiX), ToPixels(himetricHeight, dpiY)};
}

Extent FitPicture(Extent natural, const FitLimits& limits) {
  const int32_t xmax = std::max(limits.xmax, 0);
  const int32_t ymax = std::max(limits.ymax, 0);
  int32_t w = natural.cx, h = natural.cy;
  if (xmax != 0 && w != 0 && (xmax < w || limits.expand)) {
    const double r = static_cast<double>(xmax) / w;
    w = xmax;
    h = Scaled(h, r);
  }
  if (ymax != 0 && h != 0 && ymax < h) {
    const double r = static_cast<double>(ymax) / h;
    h = ymax;
    w = Scaled(w, r);
  }
  return {w, h};
}

ThumbnailLayout LayOutThumbnail(Extent fitted, bool withCaptions, Extent nameExtent,
                                Extent infoExtent) {
  ThumbnailLayout l;
  if (withCaptions) {
    const int32_t captionWidth = std::max(nameExtent.cx, infoExtent.cx);
    l.captionHeight = std::max(nameExtent.cy, infoExtent.cy);
    l.margin = captionWidth > fitted.cx ? captionWidth - fitted.cx : 0;
  }
  const int32_t ch = l.captionHeight;
  l.width = Saturate(int64_t{fitted.cx} + l.margin);
  l.height = Saturate(int64_t{fitted.cy} + 2 * int64_t{ch});
  const int32_t x = l.margin / 2;
  const int32_t pictureBottom = Saturate(int64_t{ch} + fitted.cy);
  l.nameBand = {0, 0, l.width, ch};
  l.picture = {x, ch, Saturate(int64_t{x} + fitted.cx), pictureBottom};
  l.infoBand = {0, pictureBottom, l.width, l.height};
  return l;
}

RenderSource WholePictureSource(int32_t himetricWidth, int32_t himetricHeight) {
  return {0, Saturate(int64_t{himetricHeight} - 1), himetricWidth, Saturate(-int64_t{himetricHeight})};
}

}  // namespace quorvel
