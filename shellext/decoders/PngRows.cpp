/*
 * Prices a PNG decode in bytes and converts its rows, keeping no state: the channel count chosen
 * from the header sets both the row cost and which conversion applies.
 */
#include "decoders/PngRows.h"

#include "decoders/DecodeBudget.h"

namespace quorvel {
namespace {

// Counts samples as stored in the file, so a palette pixel is one index here even though its
// decoded row has 3 or 4 channels.
int SamplesPerPixel(uint8_t colorType) {
  switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;  // gray, palette index
  }
}

// The library's read buffer (8 KB), zlib's inflate state and 32 KB window, its
// own context, with room to spare.
constexpr uint64_t kLibraryFixedBytes = 64 * 1024;

}  // namespace

int PngRowChannels(const PngHeader& header, bool hasTrns) {
  return header.colorType == 4 || header.colorType == 6 || hasTrns ? 4 : 3;
}

uint64_t PngDecodeBytes(const PngHeader& header, int rowChannels) {
  const uint64_t bits = BufferBytes(header.width, uint64_t(SamplesPerPixel(header.colorType)) * header.bitDepth);
  // Part bytes round up: 10 one-bit gray pixels take 2 bytes, 35 with the extras.
  const uint64_t scanline = SumBytes({bits / 8 + (bits % 8 != 0), 1 + 32});  // filter byte, the library's slack
  const uint64_t row = BufferBytes(header.width, uint64_t(rowChannels));
  return SumBytes({BufferBytes(scanline, 2), BufferBytes(row, 2), kLibraryFixedBytes,
                   header.interlaced ? BufferBytes(row, header.height) : 0});
}

// All four bytes are read before any is written, because red and blue swap places in the same row.
// Adding 127 rounds to nearest: 200 at alpha 128 gives 100.
void PremultiplyRgbaRow(uint8_t* row, size_t count) {
  for (size_t i = 0; i < count; ++i, row += 4) {
    const unsigned r = row[0], g = row[1], b = row[2], a = row[3];
    row[0] = uint8_t((b * a + 127) / 255);
    row[1] = uint8_t((g * a + 127) / 255);
    row[2] = uint8_t((r * a + 127) / 255);
  }
}

void PackRgbPixels(const uint8_t* rgb, size_t count, uint32_t* out) {
  for (size_t i = 0; i < count; ++i, rgb += 3) out[i] = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
}

}  // namespace quorvel
