// What a device-independent bitmap's header claims, for the bitmap files and
// the bitmaps inside metafile records: the system draws it by the header's
// word, reading as many bytes of colour table and pixels as the header says.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quorvel {

struct DibSizes {
  uint64_t header = 0;  // the header with its masks and colour table
  uint64_t pixels = 0;  // the pixel rows, or the compressed image
  uint64_t row = 0;     // one pixel row, 0 when compressed
};

// The colour table's entries: RGB colours, palette indices of 2 bytes, or
// none at all (the pixels index the system palette, as in masks).
enum class DibColors { kRgb, kPaletteIndices, kNone };

// The colour table a DIB_*_COLORS usage gives.
constexpr DibColors ColorsOfUsage(uint32_t usage) {
  return usage == 1 ? DibColors::kPaletteIndices : usage == 2 ? DibColors::kNone : DibColors::kRgb;
}

// INFO holds AVAILABLE bytes of the bitmap's header (4 are enough for an
// answer). False for a header of no known size, not inside AVAILABLE, an
// empty or negative width, no height, an unknown depth or compression, or a
// colour table larger than the depth allows; otherwise the sizes it claims.
bool MeasureDib(const uint8_t* info, size_t available, DibColors colors, DibSizes& sizes);

// The largest header MeasureDib reads.
constexpr size_t kDibHeaderMaxBytes = 124;

}  // namespace quorvel
