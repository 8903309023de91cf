// The WebP and GIF decoders against pictures ImageMagick made at build time:
// what Open reads of them, their pixels at the natural size against
// ImageMagick's own decoding, reduced, over the background where they are
// transparent, and the first frames of animations.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ByteWriter.h"
#include "decoders/GifDecoder.h"
#include "decoders/WebpDecoder.h"
#include "Narrow.h"
#include "PixelCompare.h"
#include "TestFiles.h"

namespace {

using qvtest::Bytes;
using qvtest::Distance;
using qvtest::Hex;
using qvtest::Narrow;
using qvtest::PixelIs;
using qvtest::ReadFileBytes;
using qvtest::Rgb;

// The name is joined on with no separator between, so the folder has to come back ending in one.
std::wstring Picture(const std::wstring& name) { return qvtest::FolderFromEnvironment("QV_WEBPGIF_DIR") + name; }

// Scratch files, removed again, are named qvw*.tmp.
constexpr wchar_t kScratchPrefix[] = L"qvw";

// The stored references with transparency were composed over this same magenta, so changing it
// here means making those files again. Its value, 0x00FF00FF, reads the same in COLORREF order and
// in the 0x00RRGGBB order of the decoded pixels.
constexpr COLORREF kBackground = RGB(255, 0, 255);

// Either decoder, opened on a file and decoded once.
struct Decoded {
  // When opened is false the other members keep these defaults. ok covers both a Decode that
  // answered true and a buffer of the requested size, so a test that has asserted it may index px
  // freely.
  bool opened = false, ok = false;
  PixelSize size = {0, 0};
  std::vector<uint32_t> px;
};

// A template because Open is called on the concrete decoder. The picture is opened and decoded in
// one go, and the decoder stays with the caller, who may still ask it questions afterwards.
template <class Decoder>
Decoded DecodeWith(Decoder& d, const std::wstring& path, int cx, int cy, COLORREF background = kBackground) {
  Decoded r;
  r.opened = d.Open(path.c_str());
  if (!r.opened) return r;
  r.size = d.Size();
  // A zero width alone asks for the natural size and replaces both measures; the comma keeps the
  // two assignments under the one if. The size is known only after Open, which is why the default
  // cannot be filled in earlier.
  if (cx == 0) cx = r.size.width, cy = r.size.height;
  r.ok = d.Decode(cx, cy, background, r.px);
  // A 200 x 150 request must give exactly 30000 pixels. The cast makes the product a size_t, the
  // type it is compared with.
  if (r.ok && r.px.size() != size_t(cx) * cy) r.ok = false;
  return r;
}

Decoded Decode(const std::wstring& path, int cx = 0, int cy = 0, COLORREF background = kBackground) {
  // The ending alone picks the decoder, compared with case: anything but .gif, a scratch file's
  // .tmp name included, goes to the WebP decoder. The length test comes first because size() - 4
  // would wrap round for a shorter path.
  if (path.size() > 4 && path.compare(path.size() - 4, 4, L".gif") == 0) {
    CGifPicture gif;
    return DecodeWith(gif, path, cx, cy, background);
  }
  CWebpPicture webp;
  return DecodeWith(webp, path, cx, cy, background);
}

// --- what Open reads ----------------------------------------------------------

TEST(WebpDecoder, OpenReadsSizeAndKind) {
  struct Row {
    const wchar_t* file;
    PixelSize size;
    bool animated, alpha, lossless;
  } rows[] = {
      {L"quad-lossy.webp", {400, 300}, false, false, false},
      {L"quad-lossless.webp", {400, 300}, false, false, true},
      {L"square-lossy.webp", {64, 64}, false, true, false},
      {L"square-lossless.webp", {64, 64}, false, true, true},
      {L"half-alpha.webp", {64, 48}, false, true, true},
      {L"animated.webp", {80, 60}, true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.file));
    CWebpPicture webp;
    // A picture that does not open ends the whole test, since the values read below would mean
    // nothing; the rows after it are then not tried.
    ASSERT_TRUE(webp.Open(Picture(row.file).c_str()));
    EXPECT_EQ(webp.Size().width, row.size.width);
    EXPECT_EQ(webp.Size().height, row.size.height);
    EXPECT_EQ(webp.Animated(), row.animated);
    EXPECT_EQ(webp.HasAlpha(), row.alpha);
    EXPECT_EQ(webp.Lossless(), row.lossless);
    // In these files the frame fills the canvas, the animated one's first frame included. A frame
    // smaller than its canvas is tried with AnimationOfSmallFrame.
    EXPECT_EQ(webp.Frame().width, row.size.width);
    EXPECT_EQ(webp.Frame().height, row.size.height);
  }
}

TEST(GifDecoder, OpenReadsScreenFrameAndTransparency) {
  struct Row {
    const wchar_t* file;
    PixelSize screen;
    // Left, top, width and height within the screen: {30, 20, 20, 10} covers columns 30 to 49 and
    // rows 20 to 29.
    quorvel::FrameRect frame;
    bool interlaced, transparent;
  } rows[] = {
      {L"quad.gif", {64, 48}, {0, 0, 64, 48}, false, false},
      {L"square.gif", {64, 64}, {0, 0, 64, 64}, false, true},
      {L"rows.gif", {16, 64}, {0, 0, 16, 64}, false, false},
      {L"rows-interlaced.gif", {16, 64}, {0, 0, 16, 64}, true, false},
      {L"animated.gif", {40, 30}, {0, 0, 40, 30}, false, false},
      {L"small-frame.gif", {64, 48}, {30, 20, 20, 10}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.file));
    CGifPicture gif;
    ASSERT_TRUE(gif.Open(Picture(row.file).c_str()));
    EXPECT_EQ(gif.Size().width, row.screen.width);
    EXPECT_EQ(gif.Size().height, row.screen.height);
    const quorvel::FrameRect f = gif.Frame();
    EXPECT_EQ(f.left, row.frame.left);
    EXPECT_EQ(f.top, row.frame.top);
    EXPECT_EQ(f.width, row.frame.width);
    EXPECT_EQ(f.height, row.frame.height);
    EXPECT_EQ(gif.Interlaced(), row.interlaced);
    // Index 0 is a valid transparent colour, so absence is told by a negative value. The row pins
    // whether there is one, not which.
    EXPECT_EQ(gif.TransparentIndex() >= 0, row.transparent);
  }
}

// Each opens only its own format: the signature decides.
TEST(WebpGifDecoders, OpenRefusesOtherFormats) {
  const Bytes webp = ReadFileBytes(Picture(L"quad-lossy.webp")), gif = ReadFileBytes(Picture(L"quad.gif")),
              png = ReadFileBytes(Picture(L"quad.png"));
  // The rows below index into these bytes and cut them at fixed offsets, which an empty vector
  // would not survive, so a picture that could not be read has to stop the test here.
  ASSERT_FALSE(webp.empty());
  ASSERT_FALSE(gif.empty());
  ASSERT_FALSE(png.empty());
  struct Row {
    const char* what;
    Bytes bytes;
    bool webp, gif;
  } rows[] = {
      {"WebP", webp, true, false},
      {"GIF", gif, false, true},
      {"PNG", png, false, false},
      {"nothing", {}, false, false},
      {"RIFF of another kind", [&] { Bytes b = webp; b[8] = 'A', b[9] = 'V', b[10] = 'I', b[11] = ' '; return b; }(),
       false, false},
      {"GIF of an unknown version", [&] { Bytes b = gif; b[4] = '8'; return b; }(), false, false},
      {"GIF header alone", Bytes(gif.begin(), gif.begin() + 13), false, false},
      {"GIF with no image before its end", [&] {
         // Keeps the 13 bytes of header and screen descriptor and the global colour table after
         // them. The low three bits of byte 10 give its length: a value of 1 means 2 << 1 = 4
         // colours of 3 bytes, so 25 bytes stay; a value of 7 means 256 colours and 781 bytes.
         // This counts on quad.gif having a global table.
         Bytes b(gif.begin(), gif.begin() + 13 + 3 * (2 << (gif[10] & 7)));
         // The GIF trailer, so the file ends in good form but without an image.
         b.push_back(0x3B);
         return b;
       }(), false, false},
  };
  for (const Row& row : rows) {
    // Both decoders are tried on the same file. They are declared after it and so destroyed before
    // it is removed.
    const qvtest::ScratchFile file(row.bytes, kScratchPrefix);
    CWebpPicture w;
    CGifPicture g;
    EXPECT_EQ(w.Open(file.Path()), row.webp) << row.what;
    EXPECT_EQ(g.Open(file.Path()), row.gif) << row.what;
  }
}

// --- pixels -------------------------------------------------------------------

// At the natural size the decoders give what ImageMagick's decoding gives
// (libwebp of the same version, giflib or its own GIF reader), pixel for pixel.
TEST(WebpGifDecoders, NaturalSizeMatchesImageMagicksDecoding) {
  struct Row {
    const wchar_t* file;
    const wchar_t* reference;
    int width, height;
    // The largest Distance from the reference a pixel may have. The GIFs and the opaque lossless
    // WebPs must match with 0; lossy or blended WebPs are allowed 1 or 2 for rounding.
    int tolerance;
  } rows[] = {
      {L"quad-lossy.webp", L"quad-lossy.webp-400x300.rgb", 400, 300, 2},
      {L"quad-lossless.webp", L"quad-lossless.webp-400x300.rgb", 400, 300, 0},
      {L"animated.webp", L"animated.webp-80x60.rgb", 80, 60, 0},
      {L"quad.gif", L"quad.gif-64x48.rgb", 64, 48, 0},
      {L"rows.gif", L"rows.gif-16x64.rgb", 16, 64, 0},
      {L"rows-interlaced.gif", L"rows.gif-16x64.rgb", 16, 64, 0},  // the same rows, stored interlaced
      {L"animated.gif", L"animated.gif-40x30.rgb", 40, 30, 0},
      // Transparency over magenta, composed by ImageMagick.
      {L"square-lossy.webp", L"square-lossy.webp-64x64.rgb", 64, 64, 2},
      {L"square-lossless.webp", L"square-lossless.webp-64x64.rgb", 64, 64, 1},
      {L"half-alpha.webp", L"half-alpha.webp-64x48.rgb", 64, 48, 2},
      {L"square.gif", L"square.gif-64x64.rgb", 64, 64, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.file));
    const Bytes ref = ReadFileBytes(Picture(row.reference));
    // The references are bare RGB bytes without a header, so the length is the only check on them:
    // 400 x 300 needs 360000. It also guards the indexing below.
    ASSERT_EQ(ref.size(), size_t(row.width) * row.height * 3);
    const Decoded d = Decode(Picture(row.file));
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.size.width, row.width);
    ASSERT_EQ(d.size.height, row.height);
    int differing = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < row.height; ++y)
      for (int x = 0; x < row.width; ++x) {
        const uint8_t* r = &ref[(size_t(y) * row.width + x) * 3];
        // The count goes up only for a pixel beyond the tolerance, because && stops before it
        // otherwise, and the position is kept for the first such pixel. One failure per picture is
        // reported this way instead of one per pixel.
        if (Distance(d.px[size_t(y) * row.width + x], Rgb(r[0], r[1], r[2])) > row.tolerance && differing++ == 0)
          firstX = x, firstY = y;
      }
    EXPECT_EQ(differing, 0) << "first at (" << firstX << "," << firstY << ")";
  }
}

// Four quarters reduced to 200 x 150 keep their colours in their places; the
// opaque WebPs are scaled by libwebp while decoding.
TEST(WebpGifDecoders, ReducedQuartersStayInPlace) {
  const uint32_t red = Rgb(0xe0, 0x10, 0x10), green = Rgb(0x10, 0xc0, 0x10), blue = Rgb(0x10, 0x10, 0xe0),
                 white = Rgb(255, 255, 255);
  struct Row {
    const wchar_t* file;
    // quad.gif is 64 x 48, so for it the 200 x 150 asked for below is an enlargement, while both
    // WebPs are halved exactly from 400 x 300.
    int tolerance;
  } rows[] = {{L"quad-lossy.webp", 12}, {L"quad-lossless.webp", 0}, {L"quad.gif", 12}};
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.file));
    const Decoded d = Decode(Picture(row.file), 200, 150);
    ASSERT_TRUE(d.ok);
    // Each quarter is 100 x 75 here, so (50, 37) and its three counterparts are the middles, far
    // from the blended borders. The two corners after them show that the colours reach the edges
    // of the picture.
    EXPECT_TRUE(PixelIs(d.px, 200, 50, 37, red, row.tolerance));
    EXPECT_TRUE(PixelIs(d.px, 200, 150, 37, green, row.tolerance));
    EXPECT_TRUE(PixelIs(d.px, 200, 50, 112, blue, row.tolerance));
    EXPECT_TRUE(PixelIs(d.px, 200, 150, 112, white, row.tolerance));
    EXPECT_TRUE(PixelIs(d.px, 200, 0, 0, red, row.tolerance));
    EXPECT_TRUE(PixelIs(d.px, 200, 199, 149, white, row.tolerance));
  }
  // Decoded does not carry ScaledWhileDecoding, so the WebPs are decoded again with the decoder at
  // hand. The answer is read after Decode, which is when the way of scaling is settled.
  for (const wchar_t* name : {L"quad-lossy.webp", L"quad-lossless.webp"}) {
    CWebpPicture webp;
    std::vector<uint32_t> px;
    ASSERT_TRUE(webp.Open(Picture(name).c_str()));
    ASSERT_TRUE(webp.Decode(200, 150, kBackground, px));
    EXPECT_TRUE(webp.ScaledWhileDecoding()) << Narrow(name);
  }
}

// A photo-like picture reduced by libwebp's scaler against ImageMagick's
// reduction of the same decoded picture.
TEST(WebpDecoder, ScaledDecodeIsCloseToAReferenceReduction) {
  const Bytes ref = ReadFileBytes(Picture(L"photo.webp-200x133.rgb"));
  ASSERT_EQ(ref.size(), 200u * 133u * 3u);
  CWebpPicture webp;
  std::vector<uint32_t> px;
  ASSERT_TRUE(webp.Open(Picture(L"photo.webp").c_str()));
  ASSERT_TRUE(webp.Decode(200, 133, kBackground, px));
  EXPECT_TRUE(webp.ScaledWhileDecoding());
  double squared = 0;
  for (size_t i = 0; i < px.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      // k runs red, green, blue: the shifts 16, 8 and 0 take them from 0x00RRGGBB in the byte
      // order of the reference.
      const int d = int((px[i] >> (16 - 8 * k)) & 0xFF) - ref[i * 3 + k];
      squared += d * d;
    }
  // The mean squared error is taken over 200 x 133 x 3 = 79800 samples, and its floor of 1e-9
  // avoids a division by zero when the pictures are equal. The 30 dB asked for below allows a mean
  // squared error of about 65, a typical difference of some 8 levels.
  const double psnr = 10.0 * std::log10(255.0 * 255.0 / std::max(squared / (px.size() * 3.0), 1e-9));
  std::printf("PSNR of libwebp's scaled decode against ImageMagick's reduction: %.1f dB\n", psnr);
  EXPECT_GE(psnr, 30.0);
}

// The exact area mean of a raw RGB picture over each pixel of a smaller size,
// as 0x00RRGGBB values: what a smooth reduction should give.
std::vector<uint32_t> AreaMean(const Bytes& rgb, int w, int h, int ow, int oh) {
  std::vector<uint32_t> out;
  // Source pixels per output pixel along each axis, often not whole: 64 reduced to 13 gives about
  // 4.923.
  const double sx = double(w) / ow, sy = double(h) / oh;
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x) {
      double sum[3] = {0, 0, 0};
      // Starts at the first source row the output row touches and runs while a row begins before
      // its lower edge. The test against h keeps a rounding error in the last row from reading
      // past the picture.
      for (int j = int(y * sy); j < h && j < (y + 1) * sy; ++j) {
        const double cy = std::min((y + 1) * sy, j + 1.0) - std::max(y * sy, double(j));
        for (int i = int(x * sx); i < w && i < (x + 1) * sx; ++i) {
          // The part of source column i that lies inside the output pixel. With 64 reduced to 13,
          // output column 1 spans 4.923 to 9.846: source column 4 weighs 0.077, columns 5 to 8
          // weigh 1 each and column 9 weighs 0.846, together 4.923. The row weight cy is found the
          // same way.
          const double cx = std::min((x + 1) * sx, i + 1.0) - std::max(x * sx, double(i));
          for (int k = 0; k < 3; ++k) sum[k] += cx * cy * rgb[(size_t(j) * w + i) * 3 + k];
        }
      }
      // The weights add up to sx * sy, so dividing by that gives the mean, rounded to the nearest
      // level.
      const auto c = [&](int k) { return int(std::lround(sum[k] / (sx * sy))); };
      out.push_back(Rgb(c(0), c(1), c(2)));
    }
  return out;
}

// An opaque square on transparency, reduced: the background shows around it,
// and every pixel, the square's edges too, is the area mean of the picture
// laid over the background (no dark or light fringe where they meet).
TEST(WebpGifDecoders, TransparencyShowsTheBackground) {
  struct Row {
    const wchar_t* file;
    const wchar_t* reference;
    bool scaled;  // libwebp's scaler is only used where it averages by coverage
  } rows[] = {{L"square-lossy.webp", L"square-lossy.webp-64x64.rgb", false},
              {L"square-lossless.webp", L"square-lossless.webp-64x64.rgb", true},
              {L"square.gif", L"square.gif-64x64.rgb", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.file));
    const Bytes ref = ReadFileBytes(Picture(row.reference));
    ASSERT_EQ(ref.size(), 64u * 64u * 3u);
    // At 32 x 32 each output pixel covers 2 x 2 whole source pixels; 21 x 21 and 13 x 9 cut
    // through source pixels, and the last scales the two axes differently.
    for (const SIZE& size : {SIZE{32, 32}, SIZE{21, 21}, SIZE{13, 9}}) {
      const Decoded d = Decode(Picture(row.file), size.cx, size.cy);
      ASSERT_TRUE(d.ok);
      // The reference is already laid over magenta at the natural size, so its plain mean is the
      // blend wanted. Averaging colour and alpha apart without weighting would miss it at the
      // edges.
      const std::vector<uint32_t> want = AreaMean(ref, 64, 64, size.cx, size.cy);
      int worst = 0;
      for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, Distance(d.px[i], want[i]));
      EXPECT_LE(worst, 3) << size.cx << " x " << size.cy;
      EXPECT_TRUE(PixelIs(d.px, size.cx, 0, 0, Rgb(255, 0, 255))) << size.cx << " x " << size.cy;
    }
    if (wcsstr(row.file, L".webp")) {
      CWebpPicture webp;
      std::vector<uint32_t> px;
      ASSERT_TRUE(webp.Open(Picture(row.file).c_str()));
      ASSERT_TRUE(webp.Decode(32, 32, kBackground, px));
      EXPECT_EQ(webp.ScaledWhileDecoding(), row.scaled);
    }
  }
}

TEST(WebpDecoder, HalfAlphaBlendsWithEitherBackground) {
  for (COLORREF under : {RGB(255, 0, 255), RGB(0, 0, 0), RGB(255, 255, 255)}) {
    const Decoded d = Decode(Picture(L"half-alpha.webp"), 32, 24, under);
    ASSERT_TRUE(d.ok);
    // An alpha of 128 in 255: the weights 128 and 127 add up to 255, and the added 127 rounds the
    // division to the nearest. Red 20 over white gives (2560 + 32385 + 127) / 255 = 137.
    const auto mix = [](int c, int b) { return (c * 128 + b * 127 + 127) / 255; };
    const uint32_t want = Rgb(mix(20, GetRValue(under)), mix(60, GetGValue(under)), mix(220, GetBValue(under)));
    EXPECT_TRUE(PixelIs(d.px, 32, 16, 12, want, 2)) << "over " << Hex(under);
  }
}

// --- animations and frames ---------------------------------------------------------

TEST(WebpGifDecoders, AnimationsShowTheirFirstFrame) {
  for (const wchar_t* name : {L"animated.webp", L"animated.gif"}) {
    SCOPED_TRACE(Narrow(name));
    // Of the natural sizes 80 x 60 for the WebP and 40 x 30 for the GIF, the first size reduces
    // both, the second is the WebP's own and doubles the GIF, and the third enlarges both.
    for (const SIZE& size : {SIZE{20, 15}, SIZE{80, 60}, SIZE{160, 120}}) {
      const Decoded d = Decode(Picture(name), size.cx, size.cy);
      ASSERT_TRUE(d.ok) << size.cx;
      for (const POINT& at : {POINT{0, 0}, POINT{size.cx / 2, size.cy / 2}, POINT{size.cx - 1, size.cy - 1}})
        EXPECT_TRUE(PixelIs(d.px, size.cx, at.x, at.y, Rgb(220, 20, 20), 2)) << size.cx;
    }
  }
}

// A WebP animation whose first frame (20 x 10 at 30, 20) covers part of its
// 64 x 48 canvas, the frame's bitstream taken from a still picture.
Bytes AnimationOfSmallFrame() {
  const Bytes still = ReadFileBytes(Picture(L"blue-20x10.webp"));  // RIFF, size, WEBP, then its VP8L chunk
  // Drops the 12 bytes of RIFF header but keeps the chunk's own tag and length, since an ANMF
  // chunk holds its image as a complete chunk.
  const Bytes chunk(still.begin() + 12, still.end());
  Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  // Appends one RIFF chunk: the tag, the payload's length in four bytes, lowest first, and the
  // payload. An odd payload is followed by a zero byte that the length does not count, so that the
  // next chunk starts at an even offset.
  const auto put = [&](const char* tag, const Bytes& payload) {
    b.insert(b.end(), tag, tag + 4);
    const uint32_t n = uint32_t(payload.size());
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(n >> (8 * k)));
    b.insert(b.end(), payload.begin(), payload.end());
    if (n % 2) b.push_back(0);
  };
  const auto u24 = [](Bytes& to, uint32_t v) {
    for (int k = 0; k < 3; ++k) to.push_back(uint8_t(v >> (8 * k)));
  };
  Bytes vp8x = {0x12, 0, 0, 0};  // animation and alpha
  // The format stores canvas and frame sizes less one, in three bytes, lowest first: 64 is written
  // as 3F 00 00.
  u24(vp8x, 64 - 1);
  u24(vp8x, 48 - 1);
  put("VP8X", vp8x);
  // Four bytes of background colour and a two-byte loop count, where 0 means endless.
  put("ANIM", {0, 0, 0, 0, 0, 0});
  Bytes frame;
  // Frame offsets are stored halved, 15 and 10 here, so a frame can only be placed at even
  // coordinates. The order of these fields is fixed: x, y, width, height, duration, then the flags
  // byte, 16 bytes before the image.
  u24(frame, 30 / 2);
  u24(frame, 20 / 2);
  u24(frame, 20 - 1);
  u24(frame, 10 - 1);
  u24(frame, 100);  // duration
  frame.push_back(0);
  frame.insert(frame.end(), chunk.begin(), chunk.end());
  put("ANMF", frame);
  // The length leaves out the first 8 bytes, the RIFF tag and the length itself. It can be filled
  // in only now that every chunk has been added.
  qvtest::Put32(b, 4, uint32_t(b.size() - 8));
  return b;
}

TEST(WebpGifDecoders, FrameSmallerThanItsCanvasSitsInItsPlace) {
  const qvtest::ScratchFile webp(AnimationOfSmallFrame(), kScratchPrefix);
  const std::wstring gif = Picture(L"small-frame.gif");
  const uint32_t blue = Rgb(20, 20, 220), back = Rgb(255, 0, 255);
  struct Row {
    const char* what;
    std::wstring file;
  } rows[] = {{"WebP", webp.Path()}, {"GIF", gif}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Size and Decode are used through the base class, so both kinds share the checks below.
    // Whatever needs the concrete type, Open and Animated, comes before the move, which leaves w
    // or g empty.
    std::unique_ptr<CDecodedPicture> d;
    std::vector<uint32_t> px;
    if (row.what[0] == 'W') {
      auto w = std::make_unique<CWebpPicture>();
      ASSERT_TRUE(w->Open(row.file.c_str()));
      EXPECT_TRUE(w->Animated());
      d = std::move(w);
    } else {
      auto g = std::make_unique<CGifPicture>();
      ASSERT_TRUE(g->Open(row.file.c_str()));
      d = std::move(g);
    }
    EXPECT_EQ(d->Size().width, 64);
    EXPECT_EQ(d->Size().height, 48);
    ASSERT_TRUE(d->Decode(64, 48, kBackground, px));
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool inFrame = x >= 30 && x < 50 && y >= 20 && y < 30;
        ASSERT_TRUE(PixelIs(px, 64, x, y, inFrame ? blue : back));
      }
    // Halved, the frame covers 15..24 x 10..14.
    const Decoded half = Decode(row.file, 32, 24);  // the scratch file's name does not end in .gif
    ASSERT_TRUE(half.ok);
    // Its offset and size are even, so the halved frame's edges fall between pixels and nothing
    // blends. The four probes after this one lie one pixel outside it: left at 14, right at 25,
    // above at 9 and below at 15.
    EXPECT_TRUE(PixelIs(half.px, 32, 20, 12, blue));
    EXPECT_TRUE(PixelIs(half.px, 32, 14, 12, back));
    EXPECT_TRUE(PixelIs(half.px, 32, 25, 12, back));
    EXPECT_TRUE(PixelIs(half.px, 32, 20, 9, back));
    EXPECT_TRUE(PixelIs(half.px, 32, 20, 15, back));
  }
}

// A decoder reads its file once: the second Decode answers false.
TEST(WebpGifDecoders, DecodeOnlyOnce) {
  for (const wchar_t* name : {L"quad-lossy.webp", L"quad.gif"}) {
    std::vector<uint32_t> px;
    CWebpPicture w;
    CGifPicture g;
    // The cast gives both branches a common type; the two decoder classes on their own have none
    // that a reference could bind to.
    CDecodedPicture& d = wcsstr(name, L".gif") ? static_cast<CDecodedPicture&>(g) : w;
    const bool opened = wcsstr(name, L".gif") ? g.Open(Picture(name).c_str()) : w.Open(Picture(name).c_str());
    ASSERT_TRUE(opened);
    // The first Decode has to succeed, or the false expected from the second would prove nothing.
    // The size and arguments are the same both times, so only the repetition differs.
    EXPECT_TRUE(d.Decode(40, 30, kBackground, px)) << Narrow(name);
    EXPECT_FALSE(d.Decode(40, 30, kBackground, px)) << Narrow(name);
  }
}

}  // namespace
