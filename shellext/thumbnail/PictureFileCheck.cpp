#include "thumbnail/PictureFileCheck.h"

namespace quorvel {
namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16; }
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }
int16_t I16(const uint8_t* p) { return static_cast<int16_t>(U16(p)); }

// BITMAPFILEHEADER, an info header of a known size, its colour table and the
// pixel rows (or, compressed, the stated image size) all inside the file.
bool BitmapIsIntact(const uint8_t* head, size_t headSize, uint64_t fileSize) {
  if (headSize < 18) return false;
  const uint64_t bitsOffset = U32(head + 10);
  const uint32_t infoSize = U32(head + 14);
  const bool core = infoSize == 12;
  if (!core && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 64 &&
      infoSize != 108 && infoSize != 124)
    return false;
  if (headSize < 14 + infoSize) return false;
  const uint8_t* info = head + 14;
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
    if (tableEntries == 0) tableEntries = uint64_t{1} << bits;
    if (tableEntries > (uint64_t{1} << bits)) return false;
  }
  const uint64_t masks = (compression == 3 && infoSize == 40) ? 12 : 0;
  const uint64_t tableEnd = 14 + infoSize + masks + tableEntries * (core ? 3 : 4);
  if (tableEnd > fileSize || bitsOffset < 14 + infoSize || bitsOffset > fileSize) return false;

  const uint64_t available = fileSize - bitsOffset;
  const uint64_t rows = height < 0 ? static_cast<uint64_t>(-height) : static_cast<uint64_t>(height);
  const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  switch (compression) {
    case 0:  // BI_RGB
    case 3:  // BI_BITFIELDS
      return stride * rows <= available;
    case 1:  // BI_RLE8
    case 2:  // BI_RLE4
      return height > 0 && imageSize != 0 && imageSize <= available;
    default:
      return false;
  }
}

// ICONDIR and its entries, each entry's image inside the file.
bool IconIsIntact(const uint8_t* head, size_t headSize, uint64_t fileSize) {
  const uint32_t count = U16(head + 4);
  const uint64_t directoryEnd = 6 + uint64_t{count} * 16;
  if (count == 0 || directoryEnd > headSize) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = head + 6 + i * 16;
    const uint64_t bytes = U32(entry + 8), offset = U32(entry + 12);
    if (bytes < 40 || offset < directoryEnd || offset + bytes > fileSize) return false;
  }
  return true;
}

// The placeable header (its checksum included), the metafile header and the
// chain of records, as far as the head shows them, inside the stated size.
bool MetafileIsIntact(const uint8_t* head, size_t headSize, uint64_t fileSize) {
  constexpr size_t kPlaceable = 22, kHeader = 18;
  if (headSize < kPlaceable + kHeader) return false;
  uint16_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum ^= U16(head + i);
  if (sum != U16(head + 20)) return false;
  if (I16(head + 10) <= I16(head + 6) || I16(head + 12) <= I16(head + 8) || U16(head + 14) == 0)
    return false;
  const uint8_t* mh = head + kPlaceable;
  const uint16_t type = U16(mh), headerWords = U16(mh + 2), version = U16(mh + 4);
  const uint64_t totalBytes = uint64_t{U32(mh + 6)} * 2;
  if ((type != 1 && type != 2) || headerWords != 9 || (version != 0x100 && version != 0x300))
    return false;
  if (totalBytes < kHeader + 6 || kPlaceable + totalBytes > fileSize) return false;

  uint64_t at = kHeader;  // records follow the header, each sized in words
  const uint64_t seen = headSize - kPlaceable;
  while (at + 6 <= totalBytes && at + 6 <= seen) {
    const uint64_t recordBytes = uint64_t{U32(mh + at)} * 2;
    const uint16_t function = U16(mh + at + 4);
    if (recordBytes < 6 || at + recordBytes > totalBytes) return false;
    if (function == 0) return true;  // META_EOF
    at += recordBytes;
  }
  // No end record within the stated size is corrupt; a head that ended first
  // leaves the rest to the size check above.
  return at + 6 <= totalBytes;
}

}  // namespace

bool PictureFileIsIntact(const uint8_t* head, size_t headSize, uint64_t fileSize) {
  if (fileSize == 0 || headSize == 0) return false;
  if (headSize > fileSize) headSize = static_cast<size_t>(fileSize);
  if (headSize >= 2 && head[0] == 'B' && head[1] == 'M') return BitmapIsIntact(head, headSize, fileSize);
  if (headSize >= 6 && U16(head) == 0 && (U16(head + 2) == 1 || U16(head + 2) == 2))
    return IconIsIntact(head, headSize, fileSize);
  if (headSize >= 4 && U32(head) == 0x9AC6CDD7u) return MetafileIsIntact(head, headSize, fileSize);
  return true;
}

}  // namespace quorvel
