// WebP and GIF thumbnails through the renderer: which source drew them (the
// signature decides, not the name), their pixels, and broken files of every
// kind, which end as "unsupported" or as another source's thumbnail, leaving
// nothing behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ByteWriter.h"
#include "Narrow.h"
#include "PixelCompare.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "ThumbnailRendering.h"

namespace {

using qvtest::Bytes;
using qvtest::Narrow;
using qvtest::Near;
using qvtest::ReadFileBytes;
using qvtest::RenderedThumbnail;
using qvtest::RenderPictureOnly;
using qvtest::Rgb;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new qvtest::RendererEnvironment);
const qvtest::ScratchFolder kScratch(L"qvwebpgif");  // files in it are written under the names the rows give

std::wstring Picture(const std::wstring& name) { return qvtest::FolderFromEnvironment("QV_WEBPGIF_DIR") + name; }

// The same bytes under other names, and other formats under WebP and GIF
// names: each is drawn by the source its content calls for.
TEST(WebpGifThumbnail, TheSignatureChoosesTheSource) {
  const Bytes webp = ReadFileBytes(Picture(L"quad-lossy.webp")), gif = ReadFileBytes(Picture(L"quad.gif")),
              png = ReadFileBytes(Picture(L"quad.png")), animated = ReadFileBytes(Picture(L"animated.webp"));
  ASSERT_FALSE(webp.empty());
  ASSERT_FALSE(gif.empty());
  ASSERT_FALSE(png.empty());
  const uint32_t red = Rgb(0xe0, 0x10, 0x10), white = Rgb(255, 255, 255);
  struct Row {
    const wchar_t* name;
    const Bytes& bytes;
    const char* source;
    SIZE fitted;
    uint32_t topLeft, bottomRight;  // centres of those quarters
  } rows[] = {
      {L"quad.webp", webp, "webp", {200, 150}, red, white},
      {L"webp-named.gif", webp, "webp", {200, 150}, red, white},
      {L"webp-named.jpg", webp, "webp", {200, 150}, red, white},
      {L"webp-named.bmp", webp, "webp", {200, 150}, red, white},
      {L"animated-named.png", animated, "webp", {200, 150}, Rgb(220, 20, 20), Rgb(220, 20, 20)},
      {L"quad.gif", gif, "gif", {200, 150}, red, white},
      {L"gif-named.webp", gif, "gif", {200, 150}, red, white},
      {L"gif-named.jpg", gif, "gif", {200, 150}, red, white},
      // Drawn by whichever source draws a PNG under its own name.
      {L"png-named.webp", png, nullptr, {200, 150}, red, white},
      {L"png-named.gif", png, nullptr, {200, 150}, red, white},
  };
  const std::string pngSource = RenderPictureOnly(kScratch.Write(L"quad.png", png)).source;
  EXPECT_NE(pngSource, "");
  EXPECT_NE(pngSource, "webp");
  EXPECT_NE(pngSource, "gif");
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.name));
    const RenderedThumbnail r = RenderPictureOnly(kScratch.Write(row.name, row.bytes));
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.source, row.source ? row.source : pngSource);
    ASSERT_EQ(r.width, row.fitted.cx);
    ASSERT_EQ(r.height, row.fitted.cy);
    EXPECT_TRUE(Near(r.At(r.width / 4, r.height / 4), row.topLeft, 16))
        << std::hex << r.At(r.width / 4, r.height / 4);
    EXPECT_TRUE(Near(r.At(r.width * 3 / 4, r.height * 3 / 4), row.bottomRight, 16))
        << std::hex << r.At(r.width * 3 / 4, r.height * 3 / 4);
  }
}

// Every kind of picture each decoder reads, drawn through the renderer by it.
TEST(WebpGifThumbnail, EachKindComesFromItsDecoder) {
  const uint32_t square = Rgb(0, 128, 255);
  struct Row {
    const wchar_t* file;
    const char* source;
    SIZE fitted;
    uint32_t centre;
    bool transparentCorners;
    int tolerance;
  } rows[] = {
      {L"quad-lossless.webp", "webp", {200, 150}, 0, false, 0},
      {L"square-lossy.webp", "webp", {200, 200}, square, true, 4},
      {L"square-lossless.webp", "webp", {200, 200}, square, true, 0},
      {L"half-alpha.webp", "webp", {200, 150}, Rgb(137, 30, 237), false, 2},  // half over magenta
      {L"animated.webp", "webp", {200, 150}, Rgb(220, 20, 20), false, 0},
      {L"photo.webp", "webp", {200, 133}, 0, false, 0},
      {L"square.gif", "gif", {200, 200}, square, true, 0},
      {L"rows-interlaced.gif", "gif", {50, 200}, 0, false, 0},
      {L"animated.gif", "gif", {200, 150}, Rgb(220, 20, 20), false, 0},
      {L"small-frame.gif", "gif", {200, 150}, Rgb(20, 20, 220), true, 0},  // the frame covers the middle
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.file));
    const RenderedThumbnail r = RenderPictureOnly(Picture(row.file));
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.source, row.source);
    ASSERT_EQ(r.width, row.fitted.cx);
    ASSERT_EQ(r.height, row.fitted.cy);
    const uint32_t centre = r.At(r.width / 2, r.height / 2);
    if (row.centre) {
      EXPECT_TRUE(Near(centre, row.centre, row.tolerance)) << std::hex << centre;
    }
    if (row.transparentCorners) {
      EXPECT_TRUE(Near(r.At(1, 1), Rgb(255, 0, 255), 0));
      EXPECT_TRUE(Near(r.At(r.width - 2, r.height - 2), Rgb(255, 0, 255), 0));
    }
  }
  // The small frame covers 30..49 x 20..29 of 64 x 48, scaled by 200/64.
  const RenderedThumbnail small = RenderPictureOnly(Picture(L"small-frame.gif"));
  ASSERT_EQ(small.width, 200);
  EXPECT_TRUE(Near(small.At(125, 78), Rgb(20, 20, 220), 0)) << std::hex << small.At(125, 78);
  EXPECT_TRUE(Near(small.At(90, 78), Rgb(255, 0, 255), 0)) << std::hex << small.At(90, 78);
  // Interlaced grey rows come out in order: brighter downwards.
  const RenderedThumbnail grey = RenderPictureOnly(Picture(L"rows-interlaced.gif"));
  ASSERT_EQ(grey.height, 200);
  for (int y = 4; y + 4 < grey.height; y += 4)
    EXPECT_LT(grey.At(25, y) & 0xFF, grey.At(25, y + 4) & 0xFF) << "row " << y;
}

// Where the first image's data end in a GIF: after its terminating block.
size_t FirstImageEnd(const Bytes& gif) {
  size_t at = 13;
  if (gif[10] & 0x80) at += 3 * (size_t(2) << (gif[10] & 7));
  const auto skipBlocks = [&] {
    while (at < gif.size() && gif[at] != 0) at += gif[at] + 1;
    return ++at;
  };
  while (at < gif.size()) {
    if (gif[at] == 0x21) {
      at += 2;
      skipBlocks();
    } else if (gif[at] == 0x2C) {
      const uint8_t flags = gif[at + 9];
      at += 10;
      if (flags & 0x80) at += 3 * (size_t(2) << (flags & 7));
      ++at;  // the LZW code size
      return skipBlocks();
    } else {
      break;
    }
  }
  return 0;
}

// Where the first frame's chunk ends in an animated WebP.
size_t FirstFrameEnd(const Bytes& webp) {
  for (size_t at = 12; at + 8 <= webp.size();) {
    const uint32_t size = webp[at + 4] | webp[at + 5] << 8 | webp[at + 6] << 16 | uint32_t(webp[at + 7]) << 24;
    const size_t end = at + 8 + size + (size & 1);
    if (std::memcmp(&webp[at], "ANMF", 4) == 0) return end;
    at = end;
  }
  return 0;
}

// A file in the table: its bytes, and whether our decoder may still draw it
// (its first image whole), and then the colour near its top-left corner.
struct BadRow {
  std::string what;
  std::wstring name;
  Bytes bytes;
  bool firstFrameWhole;
  uint32_t colour;
};

std::vector<BadRow> BadInputs() {
  std::vector<BadRow> rows;
  const auto add = [&](std::string what, std::wstring name, Bytes b, bool whole = false, uint32_t colour = 0) {
    rows.push_back({std::move(what), std::move(name), std::move(b), whole, colour});
  };
  const auto cuts = [](size_t size) {  // the first bytes one by one, then offsets all through the file
    std::set<size_t> at;
    for (size_t n = 0; n < 40 && n < size; ++n) at.insert(n);
    for (size_t k = 1; k < 24; ++k) at.insert(size * k / 24);
    at.insert(size - 1);
    return at;
  };
  // Still WebPs: any cut loses data libwebp needs.
  for (const wchar_t* file : {L"quad-lossy.webp", L"quad-lossless.webp", L"square-lossy.webp", L"photo.webp"}) {
    const Bytes b = ReadFileBytes(Picture(file));
    for (size_t n : cuts(b.size()))
      add(Narrow(file) + " cut to " + std::to_string(n), L"cut.webp", Bytes(b.begin(), b.begin() + long(n)));
  }
  // An animation cut after its first frame still shows that frame.
  {
    const Bytes b = ReadFileBytes(Picture(L"animated.webp"));
    const size_t first = FirstFrameEnd(b);
    if (first == 0) ADD_FAILURE() << "no frame in animated.webp";
    for (size_t n : cuts(b.size()))
      add("animated.webp cut to " + std::to_string(n), L"cut.webp", Bytes(b.begin(), b.begin() + long(n)),
          first && n >= first, Rgb(220, 20, 20));
  }
  // GIFs: cut after the first image's data, the first image still shows.
  struct Gif {
    const wchar_t* file;
    uint32_t topLeft;
  } gifs[] = {{L"quad.gif", Rgb(222, 17, 17)},
              {L"rows-interlaced.gif", Rgb(0, 0, 0)},
              {L"animated.gif", Rgb(220, 20, 20)},
              {L"small-frame.gif", Rgb(255, 0, 255)}};
  for (const Gif& g : gifs) {
    const Bytes b = ReadFileBytes(Picture(g.file));
    const size_t first = FirstImageEnd(b);
    if (first == 0) ADD_FAILURE() << "no image in " << Narrow(g.file);
    for (size_t n : cuts(b.size()))
      add(Narrow(g.file) + " cut to " + std::to_string(n), L"cut.gif", Bytes(b.begin(), b.begin() + long(n)),
          first && n >= first, g.topLeft);
  }
  const Bytes webp = ReadFileBytes(Picture(L"quad-lossy.webp")),
              lossless = ReadFileBytes(Picture(L"quad-lossless.webp")),
              gif = ReadFileBytes(Picture(L"animated.gif")), png = ReadFileBytes(Picture(L"quad.png"));
  const auto garbageAfter = [](Bytes b, size_t keep) {
    for (size_t i = keep; i < b.size(); ++i) b[i] = uint8_t(i * 37 + 11);
    return b;
  };
  add("zero bytes named .webp", L"empty.webp", {});
  add("zero bytes named .gif", L"empty.gif", {});
  add("PNG named .webp", L"png.webp", png);  // the system's loader may read it
  add("WebP garbage after its signature", L"garbage.webp", garbageAfter(webp, 16));
  add("lossless WebP garbage after its header", L"garbage-ll.webp", garbageAfter(lossless, 25));
  add("WebP claiming a RIFF of 2 GB", L"riff.webp", [&] {
    Bytes b = webp;
    qvtest::Put32(b, 4, 0x7FFFFFF0u);
    return b;
  }());
  // A lossless header claiming 16384 x 16384 (its 14-bit fields all ones) over a few bytes of data.
  add("lossless WebP claiming 16384 x 16384", L"huge-ll.webp", [&] {
    Bytes b = lossless;
    b[21] = 0xFF, b[22] = 0xFF, b[23] = 0xFF, b[24] |= 0x0F;
    return b;
  }());
  add("GIF garbage after its signature", L"garbage.gif", garbageAfter(gif, 6));
  add("GIF garbage after its first image", L"after.gif", garbageAfter(gif, FirstImageEnd(gif)), true,
      Rgb(220, 20, 20));
  // The first image, a dot on the huge screen, is still whole: drawn by us, nearly all background.
  add("GIF whose screen claims 65535 x 65535", L"screen.gif", [&] {
    Bytes b = gif;
    qvtest::Put16(b, 6, 0xFFFF);
    qvtest::Put16(b, 8, 0xFFFF);
    return b;
  }(), true, Rgb(255, 0, 255));
  add("GIF whose first image claims 65535 x 65535", L"image.gif", [&] {
    Bytes b = gif;
    size_t at = 13 + ((b[10] & 0x80) ? 3 * (size_t(2) << (b[10] & 7)) : 0);
    while (at < b.size() && b[at] == 0x21) {  // past the extensions
      at += 2;
      while (at < b.size() && b[at]) at += b[at] + 1;
      ++at;
    }
    if (at + 9 < b.size()) qvtest::Put16(b, at + 5, 0xFFFF), qvtest::Put16(b, at + 7, 0xFFFF);
    return b;
  }());
  add("GIF with an image far down a huge screen", L"far.gif", [&] {
    Bytes b = gif;
    qvtest::Put16(b, 6, 0xFFFF);
    qvtest::Put16(b, 8, 0xFFFF);
    size_t at = 13 + ((b[10] & 0x80) ? 3 * (size_t(2) << (b[10] & 7)) : 0);
    while (at < b.size() && b[at] == 0x21) {
      at += 2;
      while (at < b.size() && b[at]) at += b[at] + 1;
      ++at;
    }
    if (at + 9 < b.size()) qvtest::Put16(b, at + 1, 65000), qvtest::Put16(b, at + 3, 65000);
    return b;
  }(), true, Rgb(255, 0, 255));
  return rows;
}

// Each broken file gives no thumbnail, or one from another source, or (where
// its first image is whole) one from our decoder with that image; the same at
// the second opening; no GDI object or handle is left; the file can be
// opened exclusively afterwards.
TEST(WebpGifThumbnail, BrokenFilesEndCleanly) {
  RenderPictureOnly(Picture(L"quad.gif"));  // the system's caches filled
  RenderPictureOnly(Picture(L"quad.png"));
  // A file no source reads goes through the system's loader and the imaging
  // component, whose first use keeps handles of their own open.
  EXPECT_FALSE(RenderPictureOnly(kScratch.Write(L"warm-none.webp", Bytes(100, 'x'))).result);
  const std::vector<BadRow> rows = BadInputs();
  ASSERT_GT(rows.size(), 300u);
  const DWORD gdiBefore = qvtest::LiveGdiObjects(), handlesBefore = qvtest::LiveKernelHandles();
  int drawnByUs = 0, drawnByOthers = 0, refused = 0;
  for (const BadRow& row : rows) {
    SCOPED_TRACE(row.what);
    const std::wstring file = kScratch.Write(row.name, row.bytes);
    std::string firstSource;
    for (int attempt = 1; attempt <= 2; ++attempt) {
      const RenderedThumbnail r = RenderPictureOnly(file);
      EXPECT_EQ(r.result != FALSE, r.hadBitmap);
      const bool ours = r.source == "webp" || r.source == "gif";
      if (row.firstFrameWhole) {
        EXPECT_TRUE(ours) << "source \"" << r.source << "\"";
        if (ours && row.colour) {
          EXPECT_TRUE(Near(r.At(2, 2), row.colour, 2)) << std::hex << r.At(2, 2);
        }
      } else {
        EXPECT_FALSE(ours) << "drawn by " << r.source;
      }
      if (attempt == 1) {
        firstSource = r.source;
        (ours ? drawnByUs : r.result ? drawnByOthers : refused) += 1;
      } else {
        EXPECT_EQ(r.source, firstSource) << "the second opening differs";
      }
    }
    HANDLE f = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(f, INVALID_HANDLE_VALUE) << "still open";
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  }
  EXPECT_EQ(qvtest::LiveGdiObjects(), gdiBefore);
  EXPECT_EQ(qvtest::LiveKernelHandles(), handlesBefore);
  std::printf("%zu broken files: %d drawn by our decoders (first image whole), %d by other sources, %d refused\n",
              rows.size(), drawnByUs, drawnByOthers, refused);
}

// Good pictures leave nothing behind either.
TEST(WebpGifThumbnail, DrawingLeaksNothing) {
  const wchar_t* const files[] = {L"quad-lossy.webp", L"square-lossy.webp", L"animated.webp", L"quad.gif",
                                  L"rows-interlaced.gif", L"small-frame.gif"};
  for (const wchar_t* f : files) RenderPictureOnly(Picture(f));
  const DWORD gdiBefore = qvtest::LiveGdiObjects(), handlesBefore = qvtest::LiveKernelHandles();
  for (int round = 0; round < 3; ++round)
    for (const wchar_t* f : files) ASSERT_TRUE(RenderPictureOnly(Picture(f)).result) << Narrow(f);
  EXPECT_EQ(qvtest::LiveGdiObjects(), gdiBefore);
  EXPECT_EQ(qvtest::LiveKernelHandles(), handlesBefore);
}

}  // namespace
