/*
 * Works out from a bitmap's header alone how many bytes its header, colour table and pixels claim,
 * refusing forms it does not know; the caller compares these sizes with the bytes it has.
 */
#include "thumbnail/DibCheck.h"

#include "decoders/DecodeBudget.h"
#include "thumbnail/PictureBytes.h"

namespace quorvel {

bool MeasureDib(const uint8_t* info, size_t available, DibColors colors, DibSizes& sizes) {
  if (available < 4) return false;
  const uint32_t infoSize = U32(info);
  const bool core = infoSize == 12;
  if (!core && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 64 && infoSize != 108 &&
      infoSize != 124)
    return false;
  if (available < infoSize) return false;
  // Held in 64 bits, so negating the lowest 32-bit height of a top-down bitmap cannot overflow.
  const int64_t width = core ? U16(info + 4) : I32(info + 4);
  const int64_t height = core ? I16(info + 6) : I32(info + 8);
  const uint16_t bits = U16(info + (core ? 10 : 14));
  const uint32_t compression = core ? 0 : U32(info + 16);
  const uint32_t imageSize = core ? 0 : U32(info + 20);
  const uint32_t colorsUsed = core ? 0 : U32(info + 32);
  if (width <= 0 || height == 0) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;

  uint64_t tableEntries = colorsUsed;
  if (bits <= 8) {
    // No count means a full table: 256 entries at 8 bits.
    if (tableEntries == 0) tableEntries = uint64_t{1} << bits;
    if (tableEntries > (uint64_t{1} << bits)) return false;
  }
  const uint64_t entryBytes =
      colors == DibColors::kNone ? 0 : colors == DibColors::kPaletteIndices ? 2 : core ? 3 : 4;
  // The three 4-byte masks are counted separately only after a 40-byte header.
  const uint64_t masks = (compression == 3 && infoSize == 40) ? 12 : 0;
  sizes.header = infoSize + masks + BufferBytes(tableEntries, entryBytes);

  const uint64_t rows = height < 0 ? static_cast<uint64_t>(-height) : static_cast<uint64_t>(height);
  // Rows are padded to 4 bytes: 3 pixels of 24 bits take 72 bits, so 12 bytes.
  const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  switch (compression) {
    case 0:  // BI_RGB
    case 3:  // BI_BITFIELDS
      sizes.pixels = BufferBytes(stride, rows);
      sizes.row = stride;
      return true;
    case 1:  // BI_RLE8
    case 2:  // BI_RLE4
      // Compressed rows have no fixed length, so the header's own image size is the only measure,
      // and 0 is refused.
      sizes.pixels = imageSize;
      sizes.row = 0;
      return height > 0 && imageSize != 0;
    default:
      return false;
  }
}

}  // namespace quorvel
