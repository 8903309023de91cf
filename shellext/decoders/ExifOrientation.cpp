#include "decoders/ExifOrientation.h"

#include <cstring>

namespace {

// Bounded reads of a TIFF structure in its byte order.
class TiffReader {
public:
  TiffReader(const uint8_t* data, size_t size, bool bigEndian)
      : m_data(data), m_size(size), m_big(bigEndian) {}

  bool U16(size_t at, uint32_t& out) const {
    if (at > m_size || m_size - at < 2) return false;
    const uint8_t* p = m_data + at;
    out = m_big ? (uint32_t(p[0]) << 8 | p[1]) : (uint32_t(p[1]) << 8 | p[0]);
    return true;
  }
  bool U32(size_t at, uint32_t& out) const {
    if (at > m_size || m_size - at < 4) return false;
    const uint8_t* p = m_data + at;
    out = m_big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    return true;
  }

private:
  const uint8_t* m_data;
  size_t m_size;
  bool m_big;
};

constexpr uint8_t kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr uint32_t kOrientationTag = 0x0112;
constexpr uint32_t kTypeShort = 3;
constexpr size_t kIfdEntrySize = 12;

}  // namespace

int ReadExifOrientation(const uint8_t* app1, size_t size) {
  if (!app1 || size < sizeof kExifId + 8 || std::memcmp(app1, kExifId, sizeof kExifId) != 0)
    return kOrientationNormal;
  const uint8_t* tiff = app1 + sizeof kExifId;
  const size_t tiffSize = size - sizeof kExifId;
  bool big;
  if (tiff[0] == 'I' && tiff[1] == 'I') big = false;
  else if (tiff[0] == 'M' && tiff[1] == 'M') big = true;
  else return kOrientationNormal;
  TiffReader r(tiff, tiffSize, big);
  uint32_t magic = 0, ifd = 0, count = 0;
  if (!r.U16(2, magic) || magic != 42 || !r.U32(4, ifd) || !r.U16(ifd, count))
    return kOrientationNormal;
  // Each entry is checked against the bytes there are, so a lying count stops
  // at the end of the block instead of running past it.
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = size_t(ifd) + 2 + size_t(i) * kIfdEntrySize;
    uint32_t tag = 0, type = 0, n = 0, value = 0;
    if (!r.U16(entry, tag) || !r.U16(entry + 2, type) || !r.U32(entry + 4, n) ||
        !r.U16(entry + 8, value))
      return kOrientationNormal;
    if (tag != kOrientationTag) continue;
    if (type != kTypeShort || n < 1 || value < 1 || value > kOrientationMax)
      return kOrientationNormal;
    return int(value);
  }
  return kOrientationNormal;
}

int FindExifOrientation(const uint8_t* file, size_t size) {
  if (!file || size < 4 || file[0] != 0xFF || file[1] != 0xD8) return kOrientationNormal;
  size_t at = 2;
  while (at < size) {
    if (file[at] != 0xFF) return kOrientationNormal;  // not a marker: give up
    while (at < size && file[at] == 0xFF) ++at;        // fill bytes
    if (at >= size) break;
    const uint8_t marker = file[at++];
    if (marker == 0xD9 || marker == 0xDA) break;  // end of image, start of scan
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (size - at < 2) break;
    const size_t length = size_t(file[at]) << 8 | file[at + 1];
    if (length < 2) break;
    const size_t payload = at + 2;
    const size_t available = size - payload;
    const size_t claimed = length - 2;
    if (marker == 0xE1 && available >= sizeof kExifId &&
        std::memcmp(file + payload, kExifId, sizeof kExifId) == 0)
      return ReadExifOrientation(file + payload, claimed < available ? claimed : available);
    if (claimed > available) break;
    at = payload + claimed;
  }
  return kOrientationNormal;
}

PixelSize OrientedSize(PixelSize stored, int orientation) {
  if (orientation >= 5 && orientation <= kOrientationMax) return {stored.height, stored.width};
  return stored;
}

PixelPoint StoredPixelOf(int orientation, int x, int y, PixelSize stored) {
  const int w = stored.width, h = stored.height;
  switch (orientation) {
    case 2: return {w - 1 - x, y};          // mirrored left to right
    case 3: return {w - 1 - x, h - 1 - y};  // turned half round
    case 4: return {x, h - 1 - y};          // mirrored top to bottom
    case 5: return {y, x};                  // mirrored along the main diagonal
    case 6: return {y, h - 1 - x};          // to be turned a quarter clockwise
    case 7: return {w - 1 - y, h - 1 - x};  // mirrored along the other diagonal
    case 8: return {w - 1 - y, x};          // to be turned a quarter anticlockwise
    default: return {x, y};
  }
}
