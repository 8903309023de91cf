// The libjpeg-turbo decoder against pictures made at build time (four coloured
// quarters: red, green / blue, white) and against copies this test corrupts.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoders/DecodeBudget.h"
#include "decoders/JpegDecoder.h"
#include "Narrow.h"
#include "PictureBytes.h"
#include "TestFiles.h"

namespace {

using qvtest::Bytes;
using qvtest::Narrow;
using qvtest::ReadFileBytes;
using qvtest::WithOrientation;

std::wstring Picture(const wchar_t* name) { return qvtest::FolderFromEnvironment("QV_JPEG_DIR") + name; }

// Scratch files, removed again, are named qvj*.tmp.
constexpr wchar_t kScratchPrefix[] = L"qvj";

enum Colour { kRed, kGreen, kBlue, kWhite, kGrey };
const char* const kColourNames[] = {"red", "green", "blue", "white", "grey"};

// Which of the quarter colours a pixel is; grey when it is none of them.
Colour Classify(uint32_t px, bool gray) {
  const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
  if (gray) {  // the luminances of the four quarters lie apart
    if (r > 230) return kWhite;  // luma 255, 142, 60, 31
    if (r > 125 && r < 160) return kGreen;
    if (r > 48 && r < 75) return kRed;
    if (r > 18 && r < 45) return kBlue;
    return kGrey;
  }
  if (r > 200 && g > 200 && b > 200) return kWhite;
  if (r > 170 && g < 70 && b < 70) return kRed;
  if (g > 150 && r < 70 && b < 70) return kGreen;
  if (b > 170 && r < 70 && g < 70) return kBlue;
  return kGrey;
}

// The colours at the centres of the four quarters of a decoded picture:
// top left, top right, bottom left, bottom right.
std::vector<Colour> Quarters(const std::vector<uint32_t>& px, int cx, int cy, bool gray = false) {
  std::vector<Colour> q;
  for (int y : {cy / 4, cy * 3 / 4})
    for (int x : {cx / 4, cx * 3 / 4}) q.push_back(Classify(px[size_t(y) * cx + x], gray));
  return q;
}

std::string Names(const std::vector<Colour>& q) {
  std::string s;
  for (Colour c : q) s += std::string(s.empty() ? "" : " ") + kColourNames[c];
  return s;
}

// The offset of the first marker of a kind, or 0.
size_t FindMarker(const Bytes& jpeg, uint8_t marker) {
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return i;
  return 0;
}

TEST(JpegDecoder, EncodingsDecodeToTheirQuarters) {
  struct Case {
    const wchar_t* file;
    bool gray;
  } cases[] = {{L"baseline.jpg", false}, {L"progressive.jpg", false}, {L"gray.jpg", true},
               {L"cmyk.jpg", false},     {L"restart.jpg", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "file " << Narrow(c.file));
    CJpegPicture pic;
    ASSERT_TRUE(pic.Open(Picture(c.file).c_str()));
    EXPECT_EQ(pic.Size().width, 400);
    EXPECT_EQ(pic.Size().height, 300);
    EXPECT_EQ(pic.Orientation(), 1);
    std::vector<uint32_t> px;
    ASSERT_TRUE(pic.Decode(200, 150, px));
    ASSERT_EQ(px.size(), 200u * 150u);
    EXPECT_EQ(Names(Quarters(px, 200, 150, c.gray)), "red green blue white");
    EXPECT_EQ(pic.ScaleDenom(), 2);
  }
}

TEST(JpegDecoder, SmallestScaleThatCoversTheFittedSize) {
  struct Case {
    const wchar_t* file;
    int cx, cy, denom;
  } cases[] = {{L"size-1600x1200.jpg", 200, 150, 8}, {L"size-800x600.jpg", 200, 150, 4},
               {L"baseline.jpg", 200, 150, 2},       {L"size-200x150.jpg", 200, 150, 1},
               {L"size-1600x1200.jpg", 199, 149, 8}, {L"size-1600x1200.jpg", 201, 150, 4},
               {L"size-100x75.jpg", 200, 150, 1}};  // smaller than fitted: enlarged
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << Narrow(c.file) << " to " << c.cx << "x" << c.cy);
    CJpegPicture pic;
    ASSERT_TRUE(pic.Open(Picture(c.file).c_str()));
    std::vector<uint32_t> px;
    ASSERT_TRUE(pic.Decode(c.cx, c.cy, px));
    EXPECT_EQ(pic.ScaleDenom(), c.denom);
    ASSERT_EQ(px.size(), size_t(c.cx) * c.cy);
    EXPECT_EQ(Names(Quarters(px, c.cx, c.cy)), "red green blue white");
  }
}

// Stored: red green / blue white. Each orientation shows it turned or mirrored.
TEST(JpegDecoder, EveryOrientationComesOutUpright) {
  const char* const seen[] = {nullptr,
                              "red green blue white", "green red white blue", "white blue green red",
                              "blue white red green", "red blue green white", "blue red white green",
                              "white green blue red", "green white red blue"};
  const Bytes jpeg = ReadFileBytes(Picture(L"baseline.jpg"));
  ASSERT_GT(jpeg.size(), 100u);
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(testing::Message() << "orientation " << o);
    const qvtest::ScratchFile file(WithOrientation(jpeg, o), kScratchPrefix);
    CJpegPicture pic;
    ASSERT_TRUE(pic.Open(file.Path()));
    EXPECT_EQ(pic.Orientation(), o);
    EXPECT_EQ(pic.StoredSize().width, 400);
    const int cx = pic.Size().width / 2, cy = pic.Size().height / 2;
    EXPECT_EQ(cx, o >= 5 ? 150 : 200);
    std::vector<uint32_t> px;
    ASSERT_TRUE(pic.Decode(cx, cy, px));
    EXPECT_EQ(Names(Quarters(px, cx, cy)), seen[o]);
    EXPECT_EQ(pic.ScaleDenom(), 2);
  }
}

TEST(JpegDecoder, NotAJpegIsLeftToOthers) {
  CJpegPicture pic;
  EXPECT_FALSE(pic.Open(Picture(L"text.jpg").c_str()));
  EXPECT_FALSE(pic.Open(Picture(L"missing.jpg").c_str()));
  const qvtest::ScratchFile empty({}, kScratchPrefix);
  EXPECT_FALSE(pic.Open(empty.Path()));
  std::vector<uint32_t> px;
  EXPECT_FALSE(pic.Decode(10, 10, px));  // nothing open
  CJpegPicture once;
  ASSERT_TRUE(once.Open(Picture(L"baseline.jpg").c_str()));
  EXPECT_FALSE(once.Decode(8000, 6000, px));  // beyond the decode budget
  CJpegPicture twice;
  ASSERT_TRUE(twice.Open(Picture(L"baseline.jpg").c_str()));
  EXPECT_TRUE(twice.Decode(40, 30, px));
  EXPECT_FALSE(twice.Decode(40, 30, px));  // the data are read once
  // A header that claims 65535 x 65535: beyond what the library decodes.
  Bytes huge = ReadFileBytes(Picture(L"baseline.jpg"));
  const size_t sof = FindMarker(huge, 0xC0);
  ASSERT_NE(sof, 0u);
  for (size_t i = sof + 5; i < sof + 9; ++i) huge[i] = 0xFF;
  const qvtest::ScratchFile hugeFile(huge, kScratchPrefix);
  EXPECT_FALSE(pic.Open(hugeFile.Path()));
}

// The file is read while the picture decodes, not when it opens: cut short by
// another process in between (it shares the file for writing), the decoder
// answers with the rows that are still there, a clean failure at worst, and
// never faults on the missing part.
TEST(JpegDecoder, FileCutShortBetweenOpenAndDecode) {
  const Bytes jpeg = ReadFileBytes(Picture(L"grainy-1600x1200.jpg"));
  ASSERT_GT(jpeg.size(), 1000000u) << "many read blocks long";
  struct Case {
    const char* what;
    size_t keep;
    const char* quarters;  // as decoded, or nullptr when either answer will do
  } cases[] = {
      {"cut in half", jpeg.size() / 2, "red green grey grey"},
      {"cut after the first tenth", jpeg.size() / 10, "grey grey grey grey"},
      {"emptied", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qvtest::ScratchFile file(jpeg, kScratchPrefix);
    CJpegPicture pic;
    ASSERT_TRUE(pic.Open(file.Path()));
    {
      HANDLE writer = CreateFileW(file.Path(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(writer, INVALID_HANDLE_VALUE) << "the decoder does not share the file for writing";
      LARGE_INTEGER at;
      at.QuadPart = LONGLONG(c.keep);
      const bool cut = SetFilePointerEx(writer, at, nullptr, FILE_BEGIN) && SetEndOfFile(writer);
      const DWORD error = GetLastError();
      CloseHandle(writer);
      ASSERT_TRUE(cut) << "the file could not be cut while the decoder had it open (" << error << ")";
    }
    std::vector<uint32_t> px;
    const bool decoded = pic.Decode(200, 150, px);
    if (c.quarters) {
      ASSERT_TRUE(decoded);
      ASSERT_EQ(px.size(), 200u * 150u);
      EXPECT_EQ(Names(Quarters(px, 200, 150)), c.quarters);
    } else if (decoded) {
      EXPECT_EQ(px.size(), 200u * 150u);
    }
  }
}

// What a decode takes is weighed before anything is allocated, the library's
// own buffers included: a progressive picture keeps every coefficient of the
// whole picture, whatever the scale, a baseline one only a few rows. The
// library is held to what was weighed, so a picture that decodes here was
// weighed high enough.
TEST(JpegDecoder, MemoryIsWeighedBeforeDecoding) {
  const auto claiming = [](const Bytes& jpeg, uint8_t sofMarker, uint16_t w, uint16_t h) {
    Bytes b = jpeg;
    const size_t sof = FindMarker(b, sofMarker);
    if (sof == 0) return Bytes();
    b[sof + 5] = uint8_t(h >> 8), b[sof + 6] = uint8_t(h), b[sof + 7] = uint8_t(w >> 8), b[sof + 8] = uint8_t(w);
    return b;
  };
  const Bytes baseline = ReadFileBytes(Picture(L"baseline.jpg")),
              progressive = ReadFileBytes(Picture(L"progressive.jpg"));
  ASSERT_GT(baseline.size(), 100u);
  ASSERT_GT(progressive.size(), 100u);
  struct Case {
    const char* what;
    Bytes file;
    uint64_t atLeast;  // what its buffers must come to at least
    bool fits;
    const char* quarters;  // as decoded, when it fits and has the data for them
  } cases[] = {
      {"progressive, 400 x 300", progressive, 400 * 300 * 3, true, "red green blue white"},
      {"progressive, 1600 x 1200", ReadFileBytes(Picture(L"progressive-1600x1200.jpg")), 1600 * 1200 * 3, true,
       "red green blue white"},
      // 48 megapixels of coefficients, 4:2:0: 144 MB.
      {"progressive claiming 8000 x 6000", claiming(progressive, 0xC2, 8000, 6000), 8000ull * 6000 * 3, false,
       nullptr},
      // Decoded at 1/8 a few rows at a time, what the data hold and grey after.
      {"baseline claiming 8000 x 6000", claiming(baseline, 0xC0, 8000, 6000), 200 * 150 * 4, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.file.empty());
    const qvtest::ScratchFile file(c.file, kScratchPrefix);
    CJpegPicture pic;
    ASSERT_TRUE(pic.Open(file.Path()));
    const uint64_t bytes = pic.DrawingBytes(200, 150);
    EXPECT_GE(bytes, c.atLeast);
    EXPECT_EQ(quorvel::FitsDecodeBudget({bytes}), c.fits) << bytes << " bytes";
    std::vector<uint32_t> px;
    ASSERT_EQ(pic.Decode(200, 150, px), c.fits);
    if (c.fits) {
      ASSERT_EQ(px.size(), 200u * 150u);
    }
    if (c.quarters) {
      EXPECT_EQ(Names(Quarters(px, 200, 150)), c.quarters);
    }
  }
}

// A progressive JPEG whose second scan names a component the frame lacks: the
// header reads well, the decode fails (and the renderer then asks the system's loader).
TEST(JpegDecoder, ErrorAfterTheHeaderFailsTheDecode) {
  Bytes jpeg = ReadFileBytes(Picture(L"progressive.jpg"));
  size_t secondSos = 0;
  for (size_t i = 2, seen = 0; i + 5 < jpeg.size() && !secondSos; ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA && ++seen == 2) secondSos = i;
  ASSERT_NE(secondSos, 0u);
  jpeg[secondSos + 5] = 0x77;
  const qvtest::ScratchFile file(jpeg, kScratchPrefix);
  CJpegPicture pic;
  ASSERT_TRUE(pic.Open(file.Path()));
  std::vector<uint32_t> px;
  EXPECT_FALSE(pic.Decode(200, 150, px));
}

// Cut short anywhere, or with a byte flipped in the header, the Huffman tables or
// the scan: the decoder answers (either way) and never takes the process down.
// When it answers yes, it has filled the whole picture.
TEST(JpegDecoder, CorruptFilesFailOrDecodeButNeverCrash) {
  for (const wchar_t* name : {L"baseline.jpg", L"progressive.jpg", L"restart.jpg"}) {
    const Bytes jpeg = ReadFileBytes(Picture(name));
    ASSERT_GT(jpeg.size(), 200u);
    std::vector<Bytes> variants;
    for (size_t n = 2; n < jpeg.size(); n += n < 64 ? 7 : jpeg.size() / 23) variants.emplace_back(jpeg.begin(), jpeg.begin() + long(n));
    const size_t dht = FindMarker(jpeg, 0xC4), sos = FindMarker(jpeg, 0xDA);
    ASSERT_NE(dht, 0u);
    ASSERT_NE(sos, 0u);
    for (size_t at : {size_t(3), size_t(20), dht + 2, dht + 5, dht + 20, dht + 40, sos + 3, sos + 12,
                      sos + 20, (sos + jpeg.size()) / 2, jpeg.size() - 3}) {
      for (uint8_t flip : {uint8_t(0xFF), uint8_t(0x55), uint8_t(0x01)}) {
        Bytes bad = jpeg;
        bad[at] ^= flip;
        variants.push_back(bad);
      }
    }
    int opened = 0, decoded = 0;
    for (const Bytes& v : variants) {
      const qvtest::ScratchFile file(v, kScratchPrefix);
      {
        CJpegPicture pic;
        if (pic.Open(file.Path())) {
          ++opened;
          std::vector<uint32_t> px;
          if (pic.Decode(100, 75, px)) {
            ++decoded;
            EXPECT_EQ(px.size(), 100u * 75u);
          }
        }
      }
      // Every way out, the jumps included, closes the file: it opens for
      // exclusive use again.
      HANDLE h = CreateFileW(file.Path(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      EXPECT_NE(h, INVALID_HANDLE_VALUE) << "still open after variant " << opened;
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    // The cuts past the header open; the library's warnings let most of them decode.
    EXPECT_GT(opened, 10) << Narrow(name);
    EXPECT_GT(decoded, 0) << Narrow(name);
  }
}

}  // namespace
