// The PNG decoder against files this test writes sample by sample: every
// colour type, bit depth, interlacing and kind of transparency, pixel by
// pixel, and files it must refuse or read only as far as it needs.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "PixelCompare.h"
#include "PngWriter.h"
#include "TestFiles.h"
#include "decoders/DecodeBudget.h"
#include "decoders/PngDecoder.h"

namespace {

using qvtest::Bytes;
using qvtest::Distance;
using qvtest::PngPicture;

// Scratch files, removed again, are named qvp*.tmp.
constexpr wchar_t kScratchPrefix[] = L"qvp";

constexpr COLORREF kBackground = RGB(255, 0, 255);

// A spread of values for each sample, different in each channel.
uint32_t Noise(uint32_t x, uint32_t y, int c) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 1) * 0x85EBCA77u ^ uint32_t(c + 1) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ (h >> 13);
}

struct Kind {
  const char* what;
  uint8_t colorType, bitDepth;
  bool interlaced;
  bool trns;  // a tRNS chunk: a colour key, or alpha for palette entries
};

// A 37 x 23 picture of the kind: odd sizes, so packed rows end inside a byte
// and the interlace passes are uneven. Every third pixel of a keyed kind
// holds the transparent colour.
PngPicture Picture(const Kind& k) {
  PngPicture p;
  p.width = 37;
  p.height = 23;
  p.colorType = k.colorType;
  p.bitDepth = k.bitDepth;
  p.interlaced = k.interlaced;
  p.idatBytes = 97;  // rows and chunks end in different places
  const uint32_t max = (1u << k.bitDepth) - 1;
  if (k.colorType == 3) {
    const uint32_t entries = std::min(256u, max + 1);
    for (uint32_t i = 0; i < entries * 3; ++i) p.palette.push_back(uint8_t(Noise(i / 3, 0, int(i % 3))));
    if (k.trns)
      for (uint32_t i = 0; i < entries / 2 + 1 && i < 256; ++i) p.trns.push_back(uint8_t(i * 97));
    p.sample = [entries](uint32_t x, uint32_t y, int) { return Noise(x, y, 9) % entries; };
    return p;
  }
  const uint32_t key[3] = {Noise(1, 1, 0) & max, Noise(1, 1, 1) & max, Noise(1, 1, 2) & max};
  if (k.trns) {
    for (int c = 0; c < (k.colorType == 0 ? 1 : 3); ++c) {
      p.trns.push_back(uint8_t(key[c] >> 8));
      p.trns.push_back(uint8_t(key[c]));
    }
  }
  const bool keyed = k.trns;
  p.sample = [max, key, keyed](uint32_t x, uint32_t y, int c) {
    if (keyed && (x + y) % 3 == 0) return key[c];
    return Noise(x, y, c) & max;
  };
  return p;
}

// The pixel over the background, as premultiplied colour plus the background's share.
uint32_t Over(const qvtest::Rgba& px, COLORREF background) {
  const auto mix = [&](int c, int b) { return (c * px.a + 127) / 255 + (b * (255 - px.a) + 127) / 255; };
  return uint32_t(mix(px.r, GetRValue(background))) << 16 | uint32_t(mix(px.g, GetGValue(background))) << 8 |
         uint32_t(mix(px.b, GetBValue(background)));
}

bool Decode(const Bytes& png, int cx, int cy, std::vector<uint32_t>& pixels, CPngPicture* opened = nullptr) {
  const qvtest::ScratchFile file(png, kScratchPrefix);
  CPngPicture local;
  CPngPicture& picture = opened ? *opened : local;
  return picture.Open(file.Path()) && picture.Decode(cx, cy, kBackground, pixels);
}

TEST(PngDecoder, EveryColourTypeBitDepthAndTransparency) {
  const Kind kinds[] = {
      {"gray 1", 0, 1, false, false},       {"gray 2", 0, 2, false, false},
      {"gray 4", 0, 4, false, false},       {"gray 8", 0, 8, false, false},
      {"gray 16", 0, 16, false, false},     {"gray 8 keyed", 0, 8, false, true},
      {"gray 2 keyed", 0, 2, false, true},  {"gray 16 keyed", 0, 16, false, true},
      {"RGB 8", 2, 8, false, false},        {"RGB 16", 2, 16, false, false},
      {"RGB 8 keyed", 2, 8, false, true},   {"RGB 16 keyed", 2, 16, false, true},
      {"palette 1", 3, 1, false, false},    {"palette 2", 3, 2, false, false},
      {"palette 4", 3, 4, false, false},    {"palette 8", 3, 8, false, false},
      {"palette 8 tRNS", 3, 8, false, true}, {"palette 2 tRNS", 3, 2, false, true},
      {"gray+alpha 8", 4, 8, false, false}, {"gray+alpha 16", 4, 16, false, false},
      {"RGBA 8", 6, 8, false, false},       {"RGBA 16", 6, 16, false, false},
  };
  for (const Kind& base : kinds) {
    for (bool interlaced : {false, true}) {
      Kind k = base;
      k.interlaced = interlaced;
      SCOPED_TRACE(testing::Message() << k.what << (interlaced ? ", interlaced" : ""));
      const PngPicture p = Picture(k);
      CPngPicture picture;
      std::vector<uint32_t> pixels;
      ASSERT_TRUE(Decode(qvtest::EncodePng(p), 37, 23, pixels, &picture));
      EXPECT_EQ(picture.Size().width, 37);
      EXPECT_EQ(picture.Size().height, 23);
      EXPECT_EQ(picture.Header().interlaced, interlaced);
      ASSERT_EQ(pixels.size(), 37u * 23u);
      int wrong = 0, transparent = 0;
      for (uint32_t y = 0; y < 23; ++y) {
        for (uint32_t x = 0; x < 37; ++x) {
          const qvtest::Rgba want = qvtest::ExpectedPngPixel(p, x, y);
          transparent += want.a < 255;
          const uint32_t seen = pixels[y * 37 + x];
          if (Distance(seen, Over(want, kBackground)) > 1 && wrong++ < 3)
            ADD_FAILURE() << "(" << x << "," << y << ") is " << std::hex << seen << ", want "
                          << Over(want, kBackground);
        }
      }
      EXPECT_EQ(wrong, 0);
      // The keyed and alpha kinds really hold transparent pixels.
      EXPECT_EQ(transparent > 0, k.trns || k.colorType >= 4);
    }
  }
}

// Reduced while decoding: a one-pixel checkerboard of two colours comes out
// as their mean, at the half and at an uneven size, within the little that
// Lanczos lets through of a pattern that fine (its exact weights are tested
// on the host).
TEST(PngDecoder, ReducesAFineCheckerboardToItsMean) {
  for (uint8_t depth : {uint8_t{8}, uint8_t{16}}) {
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(testing::Message() << int(depth) << " bits" << (interlaced ? ", interlaced" : ""));
      PngPicture p;
      p.width = 300;
      p.height = 200;
      p.bitDepth = depth;
      p.interlaced = interlaced;
      const uint32_t scale = depth == 16 ? 257 : 1;
      p.sample = [scale](uint32_t x, uint32_t y, int c) {
        const bool even = (x + y) % 2 == 0;
        const uint32_t v[3] = {even ? 200u : 20u, even ? 40u : 100u, even ? 0u : 250u};
        return v[c] * scale;
      };
      for (const SIZE& size : {SIZE{150, 100}, SIZE{37, 23}}) {
        std::vector<uint32_t> pixels;
        ASSERT_TRUE(Decode(qvtest::EncodePng(p), size.cx, size.cy, pixels));
        int worst = 0;
        for (uint32_t px : pixels) worst = std::max(worst, Distance(px, 0x6E467D));  // (110, 70, 125)
        EXPECT_LE(worst, 4) << size.cx << " x " << size.cy;
      }
    }
  }
}

// Text, profiles, EXIF and other chunks the thumbnail does not use are
// skipped unread: broken or huge, they change nothing.
TEST(PngDecoder, ChunksThePictureDoesNotUseChangeNothing) {
  const Kind kind = {"RGB 8", 2, 8, false, false};
  const PngPicture plain = Picture(kind);
  std::vector<uint32_t> want;
  ASSERT_TRUE(Decode(qvtest::EncodePng(plain), 37, 23, want));
  Bytes bomb(1 << 16, 0x78);  // not a zlib stream at all
  struct Row { const char* what; std::vector<std::pair<std::string, Bytes>> chunks; };
  const Row rows[] = {
      {"an 8 MB text", {{"tEXt", Bytes(8 << 20, 'a')}}},
      {"a profile that does not inflate", {{"iCCP", bomb}}},
      {"a compressed text that does not inflate", {{"zTXt", bomb}}},
      {"EXIF of garbage, twice", {{"eXIf", bomb}, {"eXIf", bomb}}},
      {"animation chunks", {{"acTL", Bytes(8, 0)}, {"fcTL", Bytes(26, 0xFF)}}},
      {"a gamma of zero", {{"gAMA", Bytes(4, 0)}}},
      {"2000 small chunks", std::vector<std::pair<std::string, Bytes>>(2000, {"tIME", Bytes(7, 1)})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PngPicture p = plain;
    p.extraChunks = row.chunks;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(Decode(qvtest::EncodePng(p), 37, 23, pixels));
    EXPECT_EQ(pixels, want);
  }
  // A text chunk whose checksum is wrong is skipped as well.
  PngPicture p = plain;
  p.extraChunks = {{"tEXt", Bytes(100, 'b')}};
  Bytes file = qvtest::EncodePng(p);
  const size_t text = qvtest::FindPngChunk(file, "tEXt");
  ASSERT_NE(text, 0u);
  file[text + 8 + 100] ^= 0xFF;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(Decode(file, 37, 23, pixels));
  EXPECT_EQ(pixels, want);
}

// The decoder inflates no more than the rows it needs: pixel data that go on
// without end after the last row, even in a file cut off inside them, still
// give the picture.
TEST(PngDecoder, StopsAtTheLastRow) {
  PngPicture p;
  p.width = 64;
  p.height = 64;
  p.sample = [](uint32_t, uint32_t, int c) { return c == 0 ? 250u : c == 1 ? 120u : 10u; };
  p.trailingZeros = uint64_t{256} << 20;  // 256 MB of zeros after the picture
  p.level = 9;
  p.idatBytes = 1 << 16;
  const Bytes bomb = qvtest::EncodePng(p);
  const Bytes cut(bomb.begin(), bomb.begin() + bomb.size() / 2);
  struct Row { const char* what; const Bytes& file; };
  for (const Row& row : {Row{"whole", bomb}, Row{"cut inside the data after the rows", cut}}) {
    SCOPED_TRACE(row.what);
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(Decode(row.file, 16, 16, pixels));
    for (uint32_t px : pixels) EXPECT_LE(Distance(px, 0xFA780A), 0);
  }
}

// An interlaced picture is decoded whole and so must fit the decode budget;
// the same picture stored plainly streams through one row at a time.
TEST(PngDecoder, InterlacedPicturesMustFitTheBudgetPlainOnesNeedNot) {
  PngPicture p;
  p.width = 4800;
  p.height = uint32_t(quorvel::kDecodeBudgetBytes / 3 / 4800) + 1;  // just over the budget as RGB rows
  p.colorType = 0;
  p.level = 1;
  p.idatBytes = 1 << 20;
  p.sample = [](uint32_t x, uint32_t y, int) { return (x / 1200 + y / 1200) % 2 ? 200u : 50u; };
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "plain");
    p.interlaced = interlaced;
    CPngPicture picture;
    std::vector<uint32_t> pixels;
    const qvtest::ScratchFile file(qvtest::EncodePng(p), kScratchPrefix);
    // Still this source's picture when it does not fit: the renderer weighs
    // DrawingBytes and shows it as unsupported instead of handing it to a
    // loader that would decode it whole.
    ASSERT_TRUE(picture.Open(file.Path()));
    const int cy = int(48 * uint64_t(p.height) / p.width);  // squares stay square
    EXPECT_EQ(quorvel::FitsDecodeBudget({picture.DrawingBytes(48, cy)}), !interlaced);
    EXPECT_EQ(picture.Decode(48, cy, kBackground, pixels), !interlaced);
    if (!interlaced) {  // squares of 12 x 12 thumbnail pixels across; their middles
      EXPECT_LE(Distance(pixels[6 * 48 + 6], 0x323232), 1);
      EXPECT_LE(Distance(pixels[6 * 48 + 18], 0xC8C8C8), 1);
      EXPECT_LE(Distance(pixels[18 * 48 + 6], 0xC8C8C8), 1);
    }
  }
}

TEST(PngDecoder, RefusesWhatIsNoPngItCanRead) {
  const Bytes good = qvtest::EncodePng(Picture({"RGB 8", 2, 8, false, false}));
  const size_t ihdr = qvtest::FindPngChunk(good, "IHDR"), idat = qvtest::FindPngChunk(good, "IDAT");
  ASSERT_EQ(ihdr, 8u);
  ASSERT_NE(idat, 0u);
  const auto changed = [&](size_t at, std::initializer_list<uint8_t> bytes, bool fixCrc) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    if (fixCrc) qvtest::FixPngChunkCrc(b, ihdr);
    return b;
  };
  struct Row { const char* what; Bytes file; bool opens; };
  const Row rows[] = {
      {"a JPEG's start", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}, false},
      {"the signature only", Bytes(good.begin(), good.begin() + 8), false},
      {"cut inside the header chunk", Bytes(good.begin(), good.begin() + 20), false},
      {"cut after the header chunk", Bytes(good.begin(), good.begin() + 33), false},
      {"a header chunk with a wrong checksum", changed(29, {0, 0, 0, 0}, false), false},
      {"2^31-1 x 2^31-1", changed(16, {0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}, true), false},
      {"a width of 0", changed(16, {0, 0, 0, 0}, true), false},
      {"a bit depth of 3", changed(24, {3}, true), false},
      {"colour type 5", changed(25, {5}, true), false},
      {"a palette picture without its palette", [&] {
         PngPicture p = Picture({"palette 8", 3, 8, false, false});
         Bytes b = qvtest::EncodePng(p);
         const size_t plte = qvtest::FindPngChunk(b, "PLTE");
         b.erase(b.begin() + plte, b.begin() + plte + 12 + 768);
         return b;
       }(), false},
      {"cut inside the pixel data", Bytes(good.begin(), good.begin() + idat + 40), true},
      {"pixel data with a wrong checksum", [&] { Bytes b = good; b[idat + 8 + 97] ^= 1; return b; }(), true},
      {"pixel data of garbage", [&] {
         Bytes b = good;
         for (size_t i = idat + 8; i < idat + 8 + 97; ++i) b[i] = uint8_t(i * 31);
         return b;
       }(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const qvtest::ScratchFile file(row.file, kScratchPrefix);
    CPngPicture picture;
    EXPECT_EQ(picture.Open(file.Path()), row.opens);
    std::vector<uint32_t> pixels;
    EXPECT_FALSE(picture.Decode(37, 23, kBackground, pixels));
  }
}

TEST(PngDecoder, DecodesOnce) {
  const qvtest::ScratchFile file(qvtest::EncodePng(Picture({"RGB 8", 2, 8, false, false})), kScratchPrefix);
  CPngPicture picture;
  ASSERT_TRUE(picture.Open(file.Path()));
  std::vector<uint32_t> pixels;
  EXPECT_TRUE(picture.Decode(37, 23, kBackground, pixels));
  EXPECT_FALSE(picture.Decode(37, 23, kBackground, pixels)) << "the stream was read to its last row";
  EXPECT_FALSE(picture.Decode(0, 23, kBackground, pixels));
}

}  // namespace
