// Picture files, and the parts of them, that several tests build byte by
// byte. Colours are 0x00RRGGBB.
#pragma once
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "ByteWriter.h"

namespace qvtest {

// An 8-byte stream header (MAGIC and a size) before B, as the system's
// picture loader reads them.
inline Bytes Behind(const char (&magic)[5], uint32_t size, const Bytes& b) {
  Bytes out(8 + b.size());
  std::copy(magic, magic + 4, out.begin());
  Put32(out, 4, size);
  std::copy(b.begin(), b.end(), out.begin() + 8);
  return out;
}
inline Bytes Behind(const char (&magic)[5], const Bytes& b) { return Behind(magic, static_cast<uint32_t>(b.size()), b); }

// The placeable metafile header's checksum: the XOR of its first ten words.
inline void SealPlaceableHeader(Bytes& b) {
  uint16_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum ^= b[i] | b[i + 1] << 8;
  Put16(b, 20, sum);
}

// A 32 x 32 icon (type 1) or cursor (type 2) of 24-bit colour whose AND mask
// leaves all but the middle 16 x 16 square, of colour RGB, transparent.
inline Bytes MaskedIcon(uint16_t type, uint32_t rgb) {
  const uint32_t xorBytes = 32 * 96, andBytes = 32 * 4, imageBytes = 40 + xorBytes + andBytes;
  Bytes b(22 + imageBytes, 0);
  Put16(b, 2, type);
  Put16(b, 4, 1);
  b[6] = 32;
  b[7] = 32;
  Put16(b, 10, type == 1 ? 1 : 16);   // planes, or the hot spot's x
  Put16(b, 12, type == 1 ? 24 : 16);  // bits a pixel, or the hot spot's y
  Put32(b, 14, imageBytes);
  Put32(b, 18, 22);
  Put32(b, 22, 40);
  Put32(b, 26, 32);
  Put32(b, 30, 64);  // colour rows and mask rows
  Put16(b, 34, 1);
  Put16(b, 36, 24);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      if (x >= 8 && x < 24 && y >= 8 && y < 24) {
        uint8_t* px = &b[62 + y * 96 + x * 3];
        px[0] = rgb & 0xFF;
        px[1] = (rgb >> 8) & 0xFF;
        px[2] = (rgb >> 16) & 0xFF;
      } else {
        b[62 + xorBytes + y * 4 + x / 8] |= 0x80 >> (x % 8);
      }
    }
  }
  return b;
}

// A 24-bit bitmap file of one colour, bottom-up, its image size given.
inline Bytes SolidBitmap(int32_t width, int32_t height, uint32_t rgb) {
  const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) / 4 * 4;
  const uint32_t imageBytes = stride * static_cast<uint32_t>(height);
  Bytes b(54 + static_cast<size_t>(imageBytes), 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<uint32_t>(width));
  Put32(b, 22, static_cast<uint32_t>(height));
  Put16(b, 26, 1);
  Put16(b, 28, 24);
  Put32(b, 34, imageBytes);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* px = &b[54 + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];
      px[0] = rgb & 0xFF;
      px[1] = (rgb >> 8) & 0xFF;
      px[2] = (rgb >> 16) & 0xFF;
    }
  }
  return b;
}

// JPEG with an APP1 EXIF block (little-endian) holding only the orientation,
// put after SOI.
inline Bytes WithOrientation(const Bytes& jpeg, int orientation) {
  const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,  // TIFF header
                          1, 0,                                                      // one entry
                          0x12, 0x01, 3, 0, 1, 0, 0, 0, uint8_t(orientation), 0, 0, 0,
                          0, 0, 0, 0};  // no next IFD
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), {0xFF, 0xE1, 0, uint8_t(sizeof exif + 2)});
  out.insert(out.end(), std::begin(exif), std::end(exif));
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

}  // namespace qvtest
