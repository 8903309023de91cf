// PNG files written by the tests, sample by sample, so that every colour type,
// bit depth, filter, interlacing and chunk layout can be made and what each
// pixel must look like is known without another decoder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

struct PngPicture {
  uint32_t width = 1, height = 1;
  uint8_t bitDepth = 8;
  uint8_t colorType = 2;  // 0 gray, 2 RGB, 3 palette, 4 gray and alpha, 6 RGBA
  bool interlaced = false;
  Bytes palette;          // red, green, blue triples (colour type 3)
  Bytes trns;             // the tRNS chunk's data; empty for none
  // Sample CHANNEL of the pixel at (x, y), below 2^bitDepth; for a palette
  // picture the index.
  std::function<uint32_t(uint32_t x, uint32_t y, int channel)> sample;
  // Ancillary chunks written between the palette and the pixel data: type, data.
  std::vector<std::pair<std::string, Bytes>> extraChunks;
  size_t idatBytes = 8192;     // the pixel data split into chunks of at most this size
  int level = 6;               // zlib's compression level
  uint64_t trailingZeros = 0;  // zero bytes inflated after the last scanline
};

// Samples a pixel of the colour type has.
int PngChannels(uint8_t colorType);

// One chunk: length, type, data and the checksum over type and data.
Bytes PngChunk(const char* type, const Bytes& data);

// The whole file: signature, IHDR, PLTE, tRNS, the extra chunks, IDAT, IEND.
// Each scanline of each pass gets the next of the five filters in turn.
Bytes EncodePng(const PngPicture& picture);

// The byte offset of the first chunk of TYPE in FILE, or 0.
size_t FindPngChunk(const Bytes& file, const char* type);

// Recomputes the checksum of the chunk at OFFSET (after its data were changed).
void FixPngChunkCrc(Bytes& file, size_t offset);

// What the pixel at (x, y) must look like as 8-bit straight-alpha RGBA.
struct Rgba {
  int r, g, b, a;
};
Rgba ExpectedPngPixel(const PngPicture& picture, uint32_t x, uint32_t y);

}  // namespace qvtest
