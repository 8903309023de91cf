// PNG thumbnails through the renderer: which source answers for each file
// (its content decides, not its name), transparency over the picture
// background, big pictures, and a table of broken and hostile PNGs.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "PixelCompare.h"
#include "PngWriter.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "ThumbnailRendering.h"

namespace {

using qvtest::Bytes;
using qvtest::PngPicture;

using qvtest::PixelIs;
using qvtest::ReadFileBytes;
using qvtest::RenderedThumbnail;
using qvtest::RenderPictureOnly;
using qvtest::RendererPicture;

// Feeds PNG pictures to the thumbnail renderer and checks which source answered, the size it gave
// and single pixels of the result. Two small helpers describe generated pictures, the encoder
// turns those into bytes, and the tests write the bytes into one shared scratch folder and render
// them by path, next to ready-made sample files. Most checks are tables whose rows name a file and
// the expected answer. The last test compares counts of live GDI objects and kernel handles, so it
// has to exercise the sources once before it takes its starting counts.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new qvtest::RendererEnvironment);
const qvtest::ScratchFolder kScratch(L"qvpng");

// A COLORREF keeps red in its low byte, while the colours expected in these tests are 0xRRGGBB. It
// therefore has to be taken apart with GetRValue and its siblings before it is compared or
// blended.
constexpr COLORREF kBackColor = qvtest::kPictureOnlyBackground;

// A 64 x 48 picture of noise, RGB, its pixel data in chunks of 1000 bytes.
PngPicture Noise() {
  PngPicture p;
  p.width = 64;
  p.height = 48;
  p.idatBytes = 1000;
  // Varied enough that the pixel data stays large after compression and spreads over several
  // chunks, which the cutting cases below need. At x = 1, y = 2, c = 1 the sum is 73 + 302 + 37 +
  // 2 = 414, giving the sample 158.
  p.sample = [](uint32_t x, uint32_t y, int c) { return (x * 73 + y * 151 + uint32_t(c) * 37 + x * y) % 256; };
  return p;
}

// A plain picture of one colour.
PngPicture Flat(uint32_t w, uint32_t h, uint32_t rgb) {
  PngPicture p;
  p.width = w;
  p.height = h;
  p.level = 9;
  p.idatBytes = 1 << 16;
  // Channels 0, 1 and 2 shift by 16, 8 and 0 bits, so 0x3366CC gives 0x33, 0x66, 0xCC. A channel 3
  // would make the shift negative, so this suits only pictures without alpha.
  p.sample = [rgb](uint32_t, uint32_t, int c) { return (rgb >> (16 - 8 * c)) & 0xFF; };
  return p;
}

// Each file is answered by the source that reads its content, whatever its name.
TEST(PngThumbnail, TheSourceThatReadsTheContentAnswers) {
  const Bytes png = ReadFileBytes(RendererPicture(L"orange.png")), jpg = ReadFileBytes(RendererPicture(L"blue.jpg")),
              bmp = ReadFileBytes(RendererPicture(L"red.bmp"));
  ASSERT_FALSE(png.empty());
  ASSERT_FALSE(jpg.empty());
  // The file is a callable, so a row's file is written only when the loop reaches it. The lambdas
  // that capture by reference use the byte arrays above, which outlive the table.
  struct Row { const char* what; std::function<std::wstring()> file; const char* source; uint32_t colour; };
  const Row rows[] = {
      {"PNG", [] { return RendererPicture(L"orange.png"); }, "png", 0xA05A14},
      {"PNG with alpha", [] { return RendererPicture(L"alpha.png"); }, "png", 0x0080FF},
      {"16-bit PNG", [] { return RendererPicture(L"deep.png"); }, "png", 0xA05A14},
      {"palette PNG", [] { return RendererPicture(L"palette.png"); }, "png", 0xA05A14},
      {"interlaced PNG", [] { return RendererPicture(L"interlaced.png"); }, "png", 0xA05A14},
      {"16-bit gray with alpha", [] { return RendererPicture(L"gray-alpha.png"); }, "png", 0x808080},
      {"palette with a transparent entry", [] { return RendererPicture(L"palette-alpha.png"); }, "png", 0x0080FF},
      {"a .jpg that holds a PNG", [&] { return kScratch.Write(L"png-inside.jpg", png); }, "png", 0xA05A14},
      {"a PNG named .webp", [&] { return kScratch.Write(L"png-inside.webp", png); }, "png", 0xA05A14},
      {"a PNG named .gif", [&] { return kScratch.Write(L"png-inside.gif", png); }, "png", 0xA05A14},
      {"a PNG named .bmp", [&] { return kScratch.Write(L"png-inside.bmp", png); }, "png", 0xA05A14},
      {"a JPEG named .png", [&] { return kScratch.Write(L"jpeg-inside.png", jpg); }, "jpeg", 0x1E28C8},
      {"a bitmap named .png", [&] { return kScratch.Write(L"bmp-inside.png", bmp); }, "ole", 0xC81E28},
      {"JPEG", [] { return RendererPicture(L"blue.jpg"); }, "jpeg", 0x1E28C8},
      {"BMP", [] { return RendererPicture(L"red.bmp"); }, "ole", 0xC81E28},
      {"GIF", [] { return RendererPicture(L"green.gif"); }, "gif", 0x1EC828},
      {"TIFF", [] { return RendererPicture(L"orange.tif"); }, "wic", 0xA05A14},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const RenderedThumbnail t = RenderPictureOnly(row.file());
    // An ASSERT leaves the whole test, so the rows after a failed rendering are not run; the
    // EXPECTs below let the loop go on.
    ASSERT_TRUE(t.result);
    EXPECT_EQ(t.source, row.source);
    // The tolerance of 8 leaves room for JPEG loss; the same limit serves every row.
    EXPECT_TRUE(PixelIs(t.px, t.width, t.width / 2, t.height / 2, row.colour, 8));
  }
}

// Transparent parts show BackColor; partial coverage blends with it. Pictures
// written here and by ImageMagick, every kind of PNG transparency.
TEST(PngThumbnail, TransparencyOverThePictureBackground) {
  const auto blend = [](uint32_t c, int alpha) {
    // Adding 127 before the division rounds to the nearest value. With v = 10, b = 250 and alpha =
    // 128 the sum is 1280 + 31750 + 127 = 33157, which gives 130; without the 127 it would give
    // 129.
    const auto mix = [&](int v, int b) { return (v * alpha + b * (255 - alpha) + 127) / 255; };
    return uint32_t(mix(c >> 16 & 0xFF, GetRValue(kBackColor))) << 16 |
           uint32_t(mix(c >> 8 & 0xFF, GetGValue(kBackColor))) << 8 | uint32_t(mix(c & 0xFF, GetBValue(kBackColor)));
  };
  const uint32_t back = uint32_t(GetRValue(kBackColor)) << 16 | uint32_t(GetGValue(kBackColor)) << 8 |
                        GetBValue(kBackColor);
  // The meaning of trns follows the colour type: one alpha per palette entry for type 3, and a
  // 16-bit key per channel, high byte first, for types 0 and 2.
  const auto written = [](uint8_t colorType, uint8_t depth, Bytes palette, Bytes trns,
                          std::function<uint32_t(uint32_t, uint32_t, int)> sample) {
    PngPicture p;
    p.width = 40;
    p.height = 30;
    p.colorType = colorType;
    p.bitDepth = depth;
    p.palette = std::move(palette);
    p.trns = std::move(trns);
    p.sample = std::move(sample);
    return qvtest::EncodePng(p);
  };
  // The colours expected at the centre and at pixel (1, 1). The keyed pictures put their
  // transparent 10 x 10 square in the top left of 40 x 30, so it covers the second point and stays
  // clear of the first.
  struct Row { const char* what; std::function<std::wstring()> file; uint32_t middle, corner; };
  const Row rows[] = {
      {"RGBA at half coverage", [] { return RendererPicture(L"half-alpha.png"); }, blend(0x143CDC, 128),
       blend(0x143CDC, 128)},
      {"RGBA, an opaque square", [] { return RendererPicture(L"alpha.png"); }, 0x0080FF, back},
      {"16-bit gray and alpha", [] { return RendererPicture(L"gray-alpha.png"); }, 0x808080, back},
      {"palette tRNS", [] { return RendererPicture(L"palette-alpha.png"); }, 0x0080FF, back},
      {"16-bit RGBA, a quarter covered", [&] {
         // 0x4040 is 64 x 257 and full coverage is 255 x 257, so this 16-bit alpha equals 64 of
         // 255 exactly, the value handed to blend.
         return kScratch.Write(L"rgba16.png", written(6, 16, {}, {}, [](uint32_t, uint32_t, int c) {
           return c == 3 ? 0x4040u : c == 0 ? 0xFFFFu : 0u;
         }));
       }, blend(0xFF0000, 64), blend(0xFF0000, 64)},
      {"gray 4 bits, keyed", [&] {
         // The key bytes {0, 5} are the single sample 5. The other sample, 15, is the largest in 4
         // bits and so must come out as full white.
         return kScratch.Write(L"gray4key.png", written(0, 4, {}, {0, 5}, [](uint32_t x, uint32_t y, int) {
           return x < 10 && y < 10 ? 5u : 15u;  // the key in the top left corner
         }));
       }, 0xFFFFFF, back},
      {"RGB keyed", [&] {
         // The key is 1, 2, 3 for red, green and blue, and c + 1 produces just that in the corner.
         // All three channels must match for a pixel to be transparent.
         return kScratch.Write(L"rgbkey.png", written(2, 8, {}, {0, 1, 0, 2, 0, 3}, [](uint32_t x, uint32_t y, int c) {
           return x < 10 && y < 10 ? uint32_t(c + 1) : 90u;
         }));
       }, 0x5A5A5A, back},
      {"palette entry at alpha 128", [&] {
         // Entry 0 is (10, 200, 30) at alpha 128, and entry 1 is a light grey at alpha 0. The
         // corner uses entry 1, so its grey must not show at all.
         return kScratch.Write(L"plte128.png",
                               written(3, 8, {10, 200, 30, 250, 250, 250}, {128, 0}, [](uint32_t x, uint32_t y, int) {
                                 return x < 10 && y < 10 ? 1u : 0u;
                               }));
       }, blend(0x0AC81E, 128), back},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const RenderedThumbnail t = RenderPictureOnly(row.file());
    ASSERT_TRUE(t.result);
    EXPECT_EQ(t.source, "png");
    EXPECT_TRUE(PixelIs(t.px, t.width, t.width / 2, t.height / 2, row.middle, 2));
    EXPECT_TRUE(PixelIs(t.px, t.width, 1, 1, row.corner, 2));
  }
}

// Streamed a row at a time, a picture of any height fits in a 32-bit shell.
TEST(PngThumbnail, TenThousandByTenThousand) {
  // Decoded whole, this would take 300 MB at three bytes a pixel, yet one flat colour compresses
  // to a small file.
  const std::wstring file = kScratch.Write(L"flat-10000.png", qvtest::EncodePng(Flat(10000, 10000, 0x3366CC)));
  const RenderedThumbnail t = RenderPictureOnly(file);
  ASSERT_TRUE(t.result);
  EXPECT_EQ(t.source, "png");
  EXPECT_EQ(t.width, 200);
  EXPECT_EQ(t.height, 200);
  // Tolerance 0 holds because reducing equal pixels must give the same colour, up to the last row
  // and column.
  for (const POINT& at : {POINT{0, 0}, POINT{100, 100}, POINT{199, 199}})
    EXPECT_TRUE(PixelIs(t.px, t.width, at.x, at.y, 0x3366CC, 0));
  DeleteFileW(file.c_str());
}

// Broken and hostile PNGs: each gives no thumbnail or the next source's, never
// one claimed by the PNG decoder from a picture it could not read, and leaves
// no GDI object or handle behind. Some are fine and must come from it.
TEST(PngThumbnail, BrokenAndHostileFiles) {
  const Bytes good = qvtest::EncodePng(Noise());
  // Both offsets point at a chunk's length field, with the type 4 bytes on and the data 8 bytes
  // on. The header must sit at 8, right after the signature, because the fixed offsets in huge
  // depend on it.
  const size_t ihdr = qvtest::FindPngChunk(good, "IHDR"), idat = qvtest::FindPngChunk(good, "IDAT");
  ASSERT_EQ(ihdr, 8u);
  // The last pixel chunk, whose data the last rows need.
  size_t last = idat;
  for (size_t at = idat; at + 8 <= good.size() && std::memcmp(&good[at + 4], "IDAT", 4) == 0;) {
    last = at;
    // A chunk takes 12 bytes besides its data: length, type and checksum of 4 each. A full chunk
    // of 1000 bytes thus moves the walk on by 1012.
    at += 12 + (size_t(good[at]) << 24 | size_t(good[at + 1]) << 16 | size_t(good[at + 2]) << 8 | good[at + 3]);
  }
  // The two low bytes are enough, since Noise keeps its pixel chunks to 1000 bytes.
  const size_t lastLength = size_t(good[last + 2]) << 8 | good[last + 3];
  ASSERT_GE(lastLength, 32u) << "the last pixel chunk holds rows, not only the stream's end";
  const size_t dataEnd = last + 8 + lastLength;
  const auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + n); };
  // The claimed length overwrites the real one after the chunk is built. A PNG checksum covers
  // type and data but not the length, so it still matches the bytes present, and only the claim is
  // wrong.
  const auto withChunk = [&](const char* type, uint32_t claimed, size_t dataBytes) {
    Bytes b = good;  // inserted before the first pixel chunk
    Bytes c = qvtest::PngChunk(type, Bytes(dataBytes, 'x'));
    for (int k = 0; k < 4; ++k) c[k] = uint8_t(claimed >> (24 - 8 * k));
    b.insert(b.begin() + idat, c.begin(), c.end());
    return b;
  };
  const auto crcBroken = [&](Bytes b, const char* type) {
    const size_t at = qvtest::FindPngChunk(b, type);
    const size_t length = size_t(b[at]) << 24 | size_t(b[at + 1]) << 16 | size_t(b[at + 2]) << 8 | b[at + 3];
    // Flips one bit in the first checksum byte, which follows the data. For IHDR that is 8 + 8 +
    // 13 = 29. The chunk must exist in the bytes passed in.
    b[at + 8 + length] ^= 0x01;
    return b;
  };
  const auto huge = [&](uint32_t w, uint32_t h) {
    Bytes b = good;
    for (int k = 0; k < 4; ++k) {
      b[16 + k] = uint8_t(w >> (24 - 8 * k));
      b[20 + k] = uint8_t(h >> (24 - 8 * k));
    }
    // The checksum is made right again so that the claimed size, not a damaged header, is what the
    // decoder has to refuse.
    qvtest::FixPngChunkCrc(b, ihdr);
    return b;
  };
  PngPicture paletted = Noise();
  paletted.colorType = 3;
  // The noise samples serve as palette indices from 0 to 255, so all 256 entries are needed. The
  // cast wraps: entry 1 is (3, 4, 5), and entry 86 starts at 258, stored as 2.
  for (int i = 0; i < 256 * 3; ++i) paletted.palette.push_back(uint8_t(i));
  paletted.trns = Bytes(100, 128);
  const Bytes palette = qvtest::EncodePng(paletted);
  PngPicture bombed = Flat(64, 64, 0x808080);
  bombed.trailingZeros = uint64_t{256} << 20;
  const Bytes bomb = qvtest::EncodePng(bombed);

  // kPng demands the PNG source, kNotPng accepts another source or no thumbnail, and kNothing
  // demands that no source answers.
  enum Expect { kPng, kNotPng, kNothing };
  struct Row { std::string what; std::wstring name; Bytes bytes; Expect expect; };
  std::vector<Row> rows = {
      {"zero bytes", L"empty.png", {}, kNothing},
      {"text named .png", L"text.png", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g', '\r', '\n'}, kNothing},
      {"the whole picture", L"good.png", good, kPng},
      {"without its end chunk", L"noend.png", cut(good.size() - 12), kPng},
      {"cut inside its end chunk", L"halfend.png", cut(good.size() - 5), kPng},
      {"a text chunk with a wrong checksum", L"textcrc.png", crcBroken(withChunk("tEXt", 20, 20), "tEXt"), kPng},
      {"pixel data going on without end (256 MB)", L"bomb.png", bomb, kPng},
      {"the same, the file cut inside them", L"bombcut.png", Bytes(bomb.begin(), bomb.begin() + bomb.size() / 2), kPng},
      {"a PNG named .webp", L"good.webp", good, kPng},
      {"the header chunk's checksum wrong", L"ihdrcrc.png", crcBroken(good, "IHDR"), kNotPng},
      {"a pixel chunk's checksum wrong", L"idatcrc.png", crcBroken(good, "IDAT"), kNotPng},
      {"the palette's checksum wrong", L"pltecrc.png", crcBroken(palette, "PLTE"), kNotPng},
      {"the transparency's checksum wrong", L"trnscrc.png", crcBroken(palette, "tRNS"), kNotPng},
      {"2^31-1 x 2^31-1", L"huge.png", huge(0x7FFFFFFF, 0x7FFFFFFF), kNotPng},
      {"64 x 2^31-1 on 9 KB of pixel data", L"tall.png", huge(64, 0x7FFFFFFF), kNotPng},
      {"a text chunk claiming 2 GB", L"textlength.png", withChunk("tEXt", 0x7FFFFFF0u, 10), kNotPng},
      {"a pixel chunk claiming 2 GB", L"idatlength.png", [&] {
         Bytes b = good;
         // Only the top byte of the length changes, so 1000 (0x000003E8) becomes 0x7F0003E8 while
         // the data stays as it was.
         b[idat] = 0x7F;
         return b;
       }(), kNotPng},
      {"a critical chunk nobody knows", L"critical.png", withChunk("QVxx", 4, 4), kNotPng},
  };
  // Cut at many places, from inside the signature to the last pixel chunk.
  std::set<size_t> cuts = {1, 4, 8, 12, 16, 20, 29, 33, idat + 4, idat + 8, idat + 9, dataEnd - 16};
  for (size_t at = idat + 500; at + 16 < dataEnd; at += 777) cuts.insert(at);
  for (size_t at : cuts)
    rows.push_back({"cut after " + std::to_string(at) + " bytes", L"cut" + std::to_wstring(at) + L".png", cut(at), kNotPng});

  // The first use of the system's loader and the imaging component keeps
  // handles of their own open: each source reads a file before counting.
  EXPECT_EQ(RenderPictureOnly(kScratch.Write(L"warm.png", good)).source, "png");
  // The broken header checksum makes the PNG source refuse the file, so the answer comes from the
  // next one; the line after it covers the case where none answers.
  EXPECT_EQ(RenderPictureOnly(kScratch.Write(L"warm-ole.png", crcBroken(good, "IHDR"))).source, "ole");
  EXPECT_FALSE(RenderPictureOnly(kScratch.Write(L"warm-none.png", Bytes(100, 'x'))).result);
  const DWORD gdiBefore = qvtest::LiveGdiObjects();
  const DWORD handlesBefore = qvtest::LiveKernelHandles();
  ASSERT_GT(handlesBefore, 0u) << "the handle count tells nothing";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::wstring file = kScratch.Write(row.name, row.bytes);
    for (int attempt = 1; attempt <= 2; ++attempt) {  // every opening tries again, with the same answer
      const RenderedThumbnail t = RenderPictureOnly(file);
      // A failed rendering must leave the width at 0, and a successful one must set it.
      EXPECT_EQ(t.result != FALSE, t.width > 0);
      switch (row.expect) {
        case kPng:
          EXPECT_TRUE(t.result);
          EXPECT_EQ(t.source, "png");
          break;
        case kNotPng:
          EXPECT_NE(t.source, "png");
          // A fallback is allowed, but the source must be named exactly when there is a thumbnail.
          EXPECT_EQ(t.result != FALSE, !t.source.empty());
          break;
        case kNothing:
          EXPECT_FALSE(t.result);
          EXPECT_TRUE(t.source.empty());
          break;
      }
      if (attempt == 1) std::printf("%s: %s\n", row.what.c_str(), t.result ? t.source.c_str() : "no thumbnail");
    }
    // Nothing holds the file open: it opens without sharing.
    HANDLE f = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(f, INVALID_HANDLE_VALUE) << "still open (" << GetLastError() << ")";
    // Opened without sharing, this handle would block the deletion below, and left open it would
    // also upset the handle count at the end.
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    DeleteFileW(file.c_str());
  }
  EXPECT_EQ(qvtest::LiveGdiObjects(), gdiBefore);
  EXPECT_EQ(qvtest::LiveKernelHandles(), handlesBefore);
}

}  // namespace
