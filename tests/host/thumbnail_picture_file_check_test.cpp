#include "thumbnail/PictureFileCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ByteWriter.h"
#include "PictureBytes.h"
#include "PictureCheck.h"

namespace {
using qvtest::Behind;
using qvtest::Bytes;
using qvtest::Check;
using qvtest::Put16;
using qvtest::Put32;
using qvtest::SealPlaceableHeader;

// 5 x 3 pixels at 24 bits: rows of 16 bytes.
Bytes Bitmap() {
  Bytes b(54 + 16 * 3, 0x7F);
  b[0] = 'B'; b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 6, 0);
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, 5);
  Put32(b, 22, 3);
  Put16(b, 26, 1);
  Put16(b, 28, 24);
  for (size_t i = 30; i < 54; ++i) b[i] = 0;
  return b;
}

constexpr uint32_t kIconImageBytes = 40 + 64 + 16 * 8 + 16 * 4;

// COUNT images of 16 x 16, 4 bits with a 16-colour table, as icon (type 1)
// or cursor (2); the images follow the directory, or start at IMAGESAT.
Bytes Icon(uint16_t type, uint16_t count = 1, uint32_t imagesAt = 0) {
  const uint32_t first = imagesAt ? imagesAt : 6 + 16u * count;
  Bytes b(first + kIconImageBytes * count, 0);
  Put16(b, 2, type);
  Put16(b, 4, count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * i, image = first + kIconImageBytes * i;
    b[entry] = 16; b[entry + 1] = 16; b[entry + 2] = 16;
    Put32(b, entry + 8, kIconImageBytes);
    Put32(b, entry + 12, static_cast<uint32_t>(image));
    Put32(b, image, 40);
    Put32(b, image + 4, 16);
    Put32(b, image + 8, 32);  // colour rows and mask rows
    Put16(b, image + 12, 1);
    Put16(b, image + 14, 4);
  }
  return b;
}

// The bitmap header of image I of an icon made by Icon().
size_t ImageHeader(const Bytes& b, uint32_t i) { return b[18 + 16 * i] | b[19 + 16 * i] << 8 | b[20 + 16 * i] << 16; }

// Placeable metafile: one rectangle record and the end record.
Bytes Metafile() {
  Bytes b(22 + 18 + 14 + 6, 0);
  Put32(b, 0, 0x9AC6CDD7u);
  Put16(b, 10, 800);
  Put16(b, 12, 600);
  Put16(b, 14, 1440);
  SealPlaceableHeader(b);
  Put16(b, 22, 1);
  Put16(b, 24, 9);
  Put16(b, 26, 0x300);
  Put32(b, 28, (18 + 14 + 6) / 2);
  Put32(b, 40, 7);
  Put16(b, 44, 0x041B);
  Put16(b, 46, 600);
  Put16(b, 48, 800);
  Put32(b, 54, 3);
  return b;
}

// The verdict, which must not depend on how much of the file the head holds.
bool Intact(const Bytes& b) {
  const bool whole = Check(b);
  for (size_t head : {size_t{1}, size_t{7}, size_t{100}, size_t{4099}}) {
    if (head >= b.size()) continue;
    EXPECT_EQ(Check(b, head), whole) << "with a head of " << head << " of " << b.size() << " bytes";
  }
  return whole;
}

TEST(PictureFileIsIntact, AcceptsWholeFiles) {
  EXPECT_TRUE(Intact(Bitmap()));
  EXPECT_TRUE(Intact(Icon(1)));
  EXPECT_TRUE(Intact(Icon(2)));
  EXPECT_TRUE(Intact(Icon(1, 3)));
  EXPECT_TRUE(Intact(Metafile()));
  // Formats it does not know are left to the loader.
  EXPECT_TRUE(Intact(Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
  EXPECT_TRUE(Intact(Bytes{'G', 'I', 'F', '8', '9', 'a'}));
  EXPECT_TRUE(Intact(Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}));
  // Icons stored as PNG images have no bitmap header to judge.
  Bytes png = Icon(1);
  const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0};
  std::copy(std::begin(signature), std::end(signature), png.begin() + ImageHeader(png, 0));
  EXPECT_TRUE(Intact(png));
  // Cursors and icons whose bitmaps are stored top row first.
  Bytes topDown = Icon(2);
  Put32(topDown, ImageHeader(topDown, 0) + 8, static_cast<uint32_t>(-32));
  EXPECT_TRUE(Intact(topDown));
}

TEST(PictureFileIsIntact, RefusesTruncatedAndCorruptFiles) {
  struct Row {
    const char* what;
    Bytes (*make)();
    std::function<void(Bytes&)> spoil;
  };
  const auto icon = [] { return Icon(1); };
  const auto cursor = [] { return Icon(2); };
  const auto icons = [] { return Icon(1, 3); };
  const auto cut = [](size_t n) { return [n](Bytes& b) { b.resize(n); }; };
  const auto half = [](Bytes& b) { b.resize(b.size() / 2); };
  // A field of image I's bitmap header.
  const auto image = [](uint32_t i, size_t field, uint32_t v) {
    return [=](Bytes& b) { Put32(b, ImageHeader(b, i) + field, v); };
  };
  const Row rows[] = {
      {"bitmap, half of it", Bitmap, half},
      {"bitmap, last byte missing", Bitmap, [](Bytes& b) { b.pop_back(); }},
      {"bitmap, header only", Bitmap, cut(30)},
      {"bitmap, two bytes", Bitmap, cut(2)},
      {"bitmap, info header of no known size", Bitmap, [](Bytes& b) { Put32(b, 14, 9999); }},
      {"bitmap, pixels beyond the end", Bitmap, [](Bytes& b) { Put32(b, 10, 100000); }},
      {"bitmap, pixels inside the header", Bitmap, [](Bytes& b) { Put32(b, 10, 20); }},
      {"bitmap, huge width", Bitmap, [](Bytes& b) { Put32(b, 18, 100000); }},
      {"bitmap, huge height", Bitmap, [](Bytes& b) { Put32(b, 22, 0x80000000u); }},
      {"bitmap, zero width", Bitmap, [](Bytes& b) { Put32(b, 18, 0); }},
      {"bitmap, 7 bits a pixel", Bitmap, [](Bytes& b) { Put16(b, 28, 7); }},
      {"bitmap, colour table beyond the end", Bitmap, [](Bytes& b) { Put16(b, 28, 8); }},
      {"bitmap, unknown compression", Bitmap, [](Bytes& b) { Put32(b, 30, 9); }},
      {"bitmap, RLE without image size", Bitmap, [](Bytes& b) { Put16(b, 28, 8); Put32(b, 30, 1); Put32(b, 46, 1); }},
      {"icon, half of it", icon, half},
      {"icon, directory only", icon, cut(22)},
      {"icon, no images", icon, [](Bytes& b) { Put16(b, 4, 0); }},
      {"icon, more entries than the file holds", icon, [](Bytes& b) { Put16(b, 4, 500); }},
      {"icon, image beyond the end", icon, [](Bytes& b) { Put32(b, 18, 100000); }},
      {"icon, image longer than the file", icon, [](Bytes& b) { Put32(b, 14, 100000000); }},
      {"icon, image inside the directory", icon, [](Bytes& b) { Put32(b, 18, 8); }},
      {"icon, bitmap of width 0", icon, image(0, 4, 0)},
      {"icon, bitmap of height 0", icon, image(0, 8, 0)},
      {"icon, bitmap of one row, no icon row", icon, image(0, 8, 1)},
      {"icon, bitmap of negative width", icon, image(0, 4, static_cast<uint32_t>(-16))},
      {"icon, third image of width 0", icons, image(2, 4, 0)},
      {"icon, second image of height 0", icons, image(1, 8, 0)},
      {"cursor, half of it", cursor, half},
      {"cursor, more entries than the file holds", cursor, [](Bytes& b) { Put16(b, 4, 3); }},
      {"cursor, image beyond the end", cursor, [](Bytes& b) { Put32(b, 18, 5000); }},
      {"cursor, bitmap of width 0", cursor, image(0, 4, 0)},
      {"cursor, bitmap of height 0", cursor, image(0, 8, 0)},
      {"cursor, bitmap of one row, no cursor row", cursor, image(0, 8, 1)},
      {"cursor, bitmap of one row, top first", cursor, image(0, 8, static_cast<uint32_t>(-1))},
      {"metafile, half of it", Metafile, half},
      {"metafile, headers only", Metafile, cut(30)},
      {"metafile, bad checksum", Metafile, [](Bytes& b) { b[20] ^= 1; }},
      {"metafile, empty frame", Metafile, [](Bytes& b) { Put16(b, 10, 0); SealPlaceableHeader(b); }},
      {"metafile, size beyond the end", Metafile, [](Bytes& b) { Put32(b, 28, 100000); }},
      {"metafile, wrong header size", Metafile, [](Bytes& b) { Put16(b, 24, 7); }},
      {"metafile, record beyond the end", Metafile, [](Bytes& b) { Put32(b, 40, 0x7FFFFFFF); }},
      {"metafile, record of no size", Metafile, [](Bytes& b) { Put32(b, 40, 0); }},
      {"metafile, no end record", Metafile, [](Bytes& b) { Put16(b, 58, 0x0001); }},
      {"empty file", Bitmap, cut(0)},
  };
  for (const Row& r : rows) {
    Bytes b = r.make();
    ASSERT_TRUE(Intact(b)) << r.what << ": the unspoilt file";
    r.spoil(b);
    EXPECT_FALSE(Intact(b)) << r.what;
  }
}

// Images anywhere in a large icon are read from the file beyond the head.
TEST(PictureFileIsIntact, IconImagesBeyondTheHeadAreChecked) {
  const uint32_t far = quorvel::kPictureHeadBytes * 3 + 5;
  const Bytes good = Icon(2, 4, far);
  ASSERT_GT(ImageHeader(good, 3), 3 * quorvel::kPictureHeadBytes);
  EXPECT_TRUE(Intact(good));
  for (uint32_t i = 0; i < 4; ++i) {
    for (size_t field : {4, 8}) {
      Bytes b = good;
      Put32(b, ImageHeader(b, i) + field, 0);
      EXPECT_FALSE(Intact(b)) << "image " << i << ", field " << field;
    }
  }
}

// The system's loader skips 8-byte stream headers ("lt\0\0" and a size, or
// any other first 4 bytes and a size within the file) and loads what follows
// them as the picture: that picture is checked as a file of that size.
TEST(PictureFileIsIntact, PictureBehindStreamHeaders) {
  const Bytes bmp = Bitmap(), ico = Icon(1), wmf = Metafile();
  Bytes badIcon = Icon(2);
  Put32(badIcon, ImageHeader(badIcon, 0) + 4, 0);
  Bytes badWmf = Metafile();
  Put32(badWmf, 40, 0);
  struct Row {
    const char* what;
    Bytes file;
    bool intact;
  };
  const Row rows[] = {
      {"bitmap behind lt", Behind("lt\0\0", bmp), true},
      {"icon behind lt", Behind("lt\0\0", ico), true},
      {"metafile behind lt", Behind("lt\0\0", wmf), true},
      {"metafile behind two headers", Behind("QQQQ", Behind("lt\0\0", wmf)), true},
      {"icon behind a header of another name", Behind("QQQQ", ico), true},
      {"bad cursor behind lt", Behind("lt\0\0", badIcon), false},
      {"bad cursor behind a header of another name", Behind("abcd", badIcon), false},
      {"bad metafile behind lt", Behind("lt\0\0", badWmf), false},
      {"bad metafile behind three headers", Behind("lt\0\0", Behind("xy\0\0", Behind("lt\0\0", badWmf))), false},
      {"bitmap behind a header of a size shorter than it", Behind("lt\0\0", uint32_t(bmp.size() - 1), bmp), false},
      {"bitmap behind a header of a larger size", Behind("lt\0\0", uint32_t(bmp.size() + 8), bmp), true},
      // Headers the loader does not skip: the file is its own picture.
      {"bad cursor behind a header of size 0", Behind("lt\0\0", 0, badIcon), true},
      {"bad cursor behind a header larger than the file", Behind("lt\0\0", 100000, badIcon), true},
      {"bad cursor behind a bitmap's start", Behind("BM\0\0", badIcon), false},  // itself a bad bitmap
  };
  for (const Row& r : rows) EXPECT_EQ(Intact(r.file), r.intact) << r.what;
}

// A file that cannot be read to the end of what its structure claims is not
// judged intact: the loader would read what is there now.
TEST(PictureFileIsIntact, UnreadableRestIsRefused) {
  const Bytes ico = Icon(1, 4, quorvel::kPictureHeadBytes + 100);
  ASSERT_TRUE(Check(ico, 64));
  for (size_t readable : {size_t{0}, size_t{64}, quorvel::kPictureHeadBytes + 110, ico.size() - 1}) {
    qvtest::MemoryReader rest(ico, readable);
    EXPECT_FALSE(quorvel::PictureFileIsIntact(ico.data(), 64, ico.size(), rest)) << "readable " << readable;
  }
}

}  // namespace
