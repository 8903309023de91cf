// The PNG decoder's rows and what they cost: libspng hands out 8-bit RGB rows
// for opaque pictures and 8-bit straight-alpha RGBA rows for the others; the
// reducer wants colour premultiplied by alpha. No Windows here.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quorvel {

// What the picture's header chunk says.
struct PngHeader {
  uint32_t width = 0, height = 0;
  uint8_t bitDepth = 0;   // bits a sample: 1, 2, 4, 8 or 16
  uint8_t colorType = 0;  // 0 gray, 2 RGB, 3 palette, 4 gray and alpha, 6 RGBA
  bool interlaced = false;
};

// 4 for pictures that may hold transparency (an alpha channel or a tRNS chunk), else 3.
int PngRowChannels(const PngHeader& header, bool hasTrns);

// The bytes the decode needs besides the reducer and the fitted pixels: the
// library's two scanlines and its converted row, its read buffer and inflate
// window, our row, and for an interlaced picture the whole picture, whose rows
// arrive in seven passes. Saturated: a product that overflows never fits.
uint64_t PngDecodeBytes(const PngHeader& header, int rowChannels);

// COUNT pixels of straight-alpha RGBA, in place, to blue, green, red, alpha
// with the colours multiplied by alpha (rounded).
void PremultiplyRgbaRow(uint8_t* row, size_t count);

// COUNT red, green, blue triples to 0x00RRGGBB values (a 32-bit DIB's layout).
void PackRgbPixels(const uint8_t* rgb, size_t count, uint32_t* out);

}  // namespace quorvel
