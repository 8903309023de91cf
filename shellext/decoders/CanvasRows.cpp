/*
 * Maps a frame's rectangle, stored row numbers and palette indices to canvas pixels by arithmetic
 * alone, with no state kept between calls.
 */
#include "decoders/CanvasRows.h"

#include <algorithm>

namespace quorvel {

CanvasSize CanvasFor(int declaredWidth, int declaredHeight, const FrameRect& frame) {
  if (declaredWidth > 0 && declaredHeight > 0) return {declaredWidth, declaredHeight};
  return {std::max(1, frame.left + frame.width), std::max(1, frame.top + frame.height)};
}

FrameRect ClipToCanvas(const FrameRect& frame, CanvasSize canvas) {
  const int64_t left = std::max<int64_t>(0, frame.left), top = std::max<int64_t>(0, frame.top);
  // The sums are 64-bit, as an offset plus a size near the int limit would overflow an int.
  const int64_t right = std::min<int64_t>(canvas.width, int64_t(frame.left) + frame.width);
  const int64_t bottom = std::min<int64_t>(canvas.height, int64_t(frame.top) + frame.height);
  if (right <= left || bottom <= top) return {0, 0, 0, 0};
  return {int(left), int(top), int(right - left), int(bottom - top)};
}

int InterlacedRow(int index, int height) {
  struct Pass { int first, step; };
  static const Pass kPasses[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  for (const Pass& p : kPasses) {
    // Rows in this pass, rounded up; index then counts within the remaining passes. With height 10
    // the passes hold 2, 1, 2 and 5 rows, so index 4 drops to 2, then 1, and gives row 2 + 1 * 4 =
    // 6.
    const int rows = height > p.first ? (height - p.first + p.step - 1) / p.step : 0;
    if (index < rows) return p.first + index * p.step;
    index -= rows;
  }
  return -1;  // beyond the frame
}

void PaletteRowToPbgra(const uint8_t* indices, size_t count, const uint8_t* palette, int colours,
                       int transparent, uint8_t* pbgra) {
  for (size_t i = 0; i < count; ++i, pbgra += 4) {
    const int index = indices[i];
    // Tested first, so a transparent index beyond the palette still shows nothing.
    if (index == transparent) {
      pbgra[0] = pbgra[1] = pbgra[2] = pbgra[3] = 0;
    } else if (index >= colours) {
      pbgra[0] = pbgra[1] = pbgra[2] = 0;
      pbgra[3] = 255;
    } else {
      const uint8_t* rgb = palette + size_t(index) * 3;
      pbgra[0] = rgb[2];
      pbgra[1] = rgb[1];
      pbgra[2] = rgb[0];
      pbgra[3] = 255;
    }
  }
}

}  // namespace quorvel
