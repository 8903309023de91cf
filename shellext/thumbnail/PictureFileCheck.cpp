#include "thumbnail/PictureFileCheck.h"

#include <algorithm>

#include "thumbnail/DibCheck.h"
#include "thumbnail/MetafileCheck.h"
#include "thumbnail/PictureBytes.h"

namespace quorvel {
namespace {

constexpr uint32_t kEnhancedMetafile = 1;  // EMR_HEADER
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7u;

// BITMAPFILEHEADER, an info header of a known size, its colour table and the
// pixel rows (or, compressed, the stated image size) all inside the file.
bool BitmapIsIntact(PictureBytes& bmp) {
  const size_t look = static_cast<size_t>(std::min<uint64_t>(bmp.Size(), 14 + kDibHeaderMaxBytes));
  const uint8_t* head = bmp.Look(0, look);
  DibSizes sizes;
  if (!head || look < 18 || !MeasureDib(head + 14, look - 14, DibColors::kRgb, sizes)) return false;
  const uint64_t bitsOffset = U32(head + 10), infoSize = U32(head + 14);
  if (14 + sizes.header > bmp.Size() || bitsOffset < 14 + infoSize || bitsOffset > bmp.Size()) return false;
  return sizes.pixels <= bmp.Size() - bitsOffset;
}

// ICONDIR and its entries, each entry's image inside the file. An image's
// bitmap is twice as high as the icon (colours, then the mask): a bitmap of
// no width or less than two rows makes the system's loader divide by zero.
bool IconIsIntact(PictureBytes& ico) {
  const uint8_t* dir = ico.Look(0, 6);
  if (!dir) return false;
  const uint32_t count = U16(dir + 4);
  const uint64_t directoryEnd = 6 + uint64_t{count} * 16;
  if (count == 0 || directoryEnd > ico.Size()) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = ico.Look(6 + uint64_t{i} * 16, 16);
    if (!entry) return false;
    const uint64_t bytes = U32(entry + 8), offset = U32(entry + 12);
    if (bytes < 40 || offset < directoryEnd || offset + bytes > ico.Size()) return false;
    const uint8_t* image = ico.Look(offset, 12);
    if (!image) return false;
    if (U32(image) == 0x474E5089u) continue;  // a PNG image: "\x89PNG"
    const bool core = U32(image) == 12;
    const int64_t width = core ? U16(image + 4) : I32(image + 4);
    const int64_t height = core ? I16(image + 6) : I32(image + 8);
    if (width <= 0 || (height > -2 && height < 2)) return false;
  }
  return true;
}

// The picture the loader sees, by its first bytes as the loader tells them.
bool PictureIsIntact(PictureBytes& picture) {
  const uint8_t* p = picture.Look(0, static_cast<size_t>(std::min<uint64_t>(picture.Size(), 6)));
  if (!p) return false;
  const uint64_t n = std::min<uint64_t>(picture.Size(), 6);
  if (n >= 2 && p[0] == 'B' && p[1] == 'M') return BitmapIsIntact(picture);
  if (n >= 6 && U16(p) == 0 && (U16(p + 2) == 1 || U16(p + 2) == 2)) return IconIsIntact(picture);
  if (n >= 4 && U32(p) == kEnhancedMetafile) return EnhancedMetafileIsIntact(picture);
  if (n >= 4 && U32(p) == kPlaceableKey) return PlaceableMetafileIsIntact(picture);
  return true;
}

// Whether the loader takes these 8 bytes for the picture's start rather than
// a stream header ("lt\0\0" and the size of what follows, or any other 4
// bytes and a size): the formats it knows by their start, and sizes that
// cannot be a header's.
bool StartsPicture(const uint8_t* p, uint64_t fileSize) {
  const uint32_t first = U32(p), size = U32(p + 4);
  return first == 0x38464947u /* GIF8 */ || (p[0] == 'B' && p[1] == 'M') || (p[0] == 0xFF && p[1] == 0xD8) ||
         first == kEnhancedMetafile || first == 0x10000 || first == 0x20000 /* icon, cursor */ || size == 0 ||
         size > fileSize;
}

}  // namespace

bool PictureFileIsIntact(const uint8_t* head, size_t headSize, uint64_t fileSize, PictureFileReader& rest) {
  if (fileSize == 0 || headSize == 0) return false;
  FileWindow file(head, headSize, fileSize, rest);
  PictureBytes whole(file, 0, fileSize);
  if (!PictureIsIntact(whole)) return false;

  // The loader skips stream headers, each one giving the size of the rest,
  // and reads the last size's bytes after them as the picture.
  uint64_t start = 0, size = fileSize;
  while (fileSize - start >= 8) {
    const uint8_t* p = file.Look(start, 8);
    if (!p) return false;
    if (StartsPicture(p, fileSize)) break;
    const uint32_t claimed = U32(p + 4);
    start += 8;
    size = std::min<uint64_t>(claimed, fileSize - start);
  }
  if (start == 0) return true;
  PictureBytes inner(file, start, size);
  return PictureIsIntact(inner);
}

}  // namespace quorvel
