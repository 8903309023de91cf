// The PNG decoder's row conversions and the sizes it checks against the
// decode budget before it decodes anything.
#include "decoders/PngRows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decoders/DecodeBudget.h"

namespace {

using quorvel::PngHeader;

PngHeader Header(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, bool interlaced = false) {
  PngHeader p;
  p.width = w;
  p.height = h;
  p.bitDepth = depth;
  p.colorType = colorType;
  p.interlaced = interlaced;
  return p;
}

TEST(PngRows, PremultipliesAndTurnsToBlueGreenRedAlpha) {
  struct Row { uint8_t rgba[4]; uint8_t pbgra[4]; };
  const Row rows[] = {
      {{255, 128, 0, 255}, {0, 128, 255, 255}},  // opaque: only the order changes
      {{200, 100, 50, 0}, {0, 0, 0, 0}},         // transparent: no colour left
      {{255, 255, 255, 128}, {128, 128, 128, 128}},
      {{10, 20, 30, 51}, {6, 4, 2, 51}},         // (30 * 51 + 127) / 255 = 6, rounded
      {{1, 254, 127, 1}, {0, 1, 0, 1}},
  };
  std::vector<uint8_t> line;
  for (const Row& r : rows) line.insert(line.end(), r.rgba, r.rgba + 4);
  quorvel::PremultiplyRgbaRow(line.data(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(line[i * 4 + k], rows[i].pbgra[k]) << "pixel " << i << " byte " << k;
}

TEST(PngRows, PacksRgbIntoDibValues) {
  const uint8_t rgb[] = {0x12, 0x34, 0x56, 0xFF, 0x00, 0x80, 0, 0, 0};
  uint32_t out[3] = {1, 1, 1};
  quorvel::PackRgbPixels(rgb, 3, out);
  EXPECT_EQ(out[0], 0x123456u);
  EXPECT_EQ(out[1], 0xFF0080u);
  EXPECT_EQ(out[2], 0u);
}

TEST(PngRows, AlphaRowsOnlyWhenThePictureMayBeTransparent) {
  struct Row { uint8_t colorType; bool trns; int channels; };
  const Row rows[] = {{0, false, 3}, {0, true, 4}, {2, false, 3}, {2, true, 4},
                      {3, false, 3}, {3, true, 4}, {4, false, 4}, {6, false, 4}};
  for (const Row& r : rows)
    EXPECT_EQ(quorvel::PngRowChannels(Header(10, 10, 8, r.colorType), r.trns), r.channels)
        << "colour type " << int(r.colorType) << (r.trns ? " with tRNS" : "");
}

TEST(PngRows, DecodeBytesGrowWithTheRowsAndTheWholePictureWhenInterlaced) {
  // Plain rows cost their width, not the picture's height.
  EXPECT_EQ(quorvel::PngDecodeBytes(Header(1000, 10, 8, 2), 3), quorvel::PngDecodeBytes(Header(1000, 100000, 8, 2), 3));
  EXPECT_LT(quorvel::PngDecodeBytes(Header(1000, 10, 8, 2), 3), quorvel::PngDecodeBytes(Header(2000, 10, 8, 2), 3));
  // Sixteen bits a sample need twice the scanlines; packed gray bits far less.
  const uint64_t rgb8 = quorvel::PngDecodeBytes(Header(10000, 1, 8, 2), 3);
  const uint64_t rgb16 = quorvel::PngDecodeBytes(Header(10000, 1, 16, 2), 3);
  const uint64_t gray1 = quorvel::PngDecodeBytes(Header(10000, 1, 1, 0), 3);
  EXPECT_EQ(rgb16 - rgb8, 2u * 30000u);
  EXPECT_LT(gray1, rgb8);
  // An interlaced picture adds every row it is decoded into.
  const PngHeader plain = Header(300, 200, 8, 6), interlaced = Header(300, 200, 8, 6, true);
  EXPECT_EQ(quorvel::PngDecodeBytes(interlaced, 4) - quorvel::PngDecodeBytes(plain, 4), 300u * 200u * 4u);
}

TEST(PngRows, WhatFitsTheDecodeBudget) {
  using quorvel::FitsDecodeBudget;
  using quorvel::PngDecodeBytes;
  // An interlaced picture whose RGB rows together come just over the budget, and
  // one whose rows are a fifth of it.
  const uint32_t over = uint32_t(quorvel::kDecodeBudgetBytes / 3 / 4000) + 1;
  const uint32_t fifth = uint32_t(quorvel::kDecodeBudgetBytes / 5 / 4 / 4000);
  struct Row { const char* what; PngHeader header; int channels; bool fits; };
  const Row rows[] = {
      {"10000 x 10000, 16-bit RGBA", Header(10000, 10000, 16, 6), 4, true},
      {"1000000 x 1, 16-bit RGBA", Header(1000000, 1, 16, 6), 4, true},
      {"2^31-1 x 2^31-1, 1-bit gray", Header(0x7FFFFFFF, 0x7FFFFFFF, 1, 0), 3, false},
      {"2^31-1 x 2^31-1, 16-bit RGBA", Header(0x7FFFFFFF, 0x7FFFFFFF, 16, 6), 4, false},
      {"interlaced RGBA, a fifth of the budget", Header(4000, fifth, 8, 6, true), 4, true},
      {"interlaced gray, just over the budget as RGB", Header(4000, over, 8, 0, true), 3, false},
      {"2^31-1 x 2^31-1 interlaced", Header(0x7FFFFFFF, 0x7FFFFFFF, 8, 6, true), 4, false},
  };
  for (const Row& r : rows) EXPECT_EQ(FitsDecodeBudget({PngDecodeBytes(r.header, r.channels)}), r.fits) << r.what;
}

}  // namespace
