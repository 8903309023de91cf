// How the first frame of an animated picture (a GIF image, a WebP animation
// frame) lands on its canvas, row by row: where it sits, which of its rows an
// interlaced GIF stores in which order, and palette indices turned into pixels.
// Everything outside the frame is transparent, as a browser shows a first frame.
// No Windows here: unit-tested on the host.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quorvel {

struct FrameRect {
  int left, top, width, height;
};

// The canvas a first frame is shown on: the size the file declares, or, where
// it declares none (0 in either dimension, which some GIF writers leave), the
// frame's own extent from the origin. Sizes are at least 1 when the frame has any.
struct CanvasSize {
  int width, height;
};
CanvasSize CanvasFor(int declaredWidth, int declaredHeight, const FrameRect& frame);

// The part of the frame inside the canvas; width or height 0 when none is.
FrameRect ClipToCanvas(const FrameRect& frame, CanvasSize canvas);

// An interlaced GIF stores its rows in four passes: every 8th row from row 0,
// every 8th from row 4, every 4th from row 2, every 2nd from row 1. The frame
// row that the INDEX-th stored row (0-based) belongs to, for a frame of HEIGHT rows.
int InterlacedRow(int index, int height);

// One row of palette indices as premultiplied blue, green, red, alpha pixels.
// PALETTE holds COLOURS entries of red, green, blue; TRANSPARENT is the index
// that shows nothing (-1 for none). An index beyond the palette shows black.
void PaletteRowToPbgra(const uint8_t* indices, size_t count, const uint8_t* palette, int colours,
                       int transparent, uint8_t* pbgra);

}  // namespace quorvel
