#include "thumbnail/PictureFileCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ByteWriter.h"

namespace {
using quorvel::PictureFileIsIntact;
using qvtest::Bytes;
using qvtest::Put16;
using qvtest::Put32;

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

// 16 x 16, 4 bits with a 16-colour table, as icon (type 1) or cursor (2).
Bytes Icon(uint16_t type) {
  const uint32_t imageBytes = 40 + 64 + 16 * 8 + 16 * 4;
  Bytes b(6 + 16 + imageBytes, 0);
  Put16(b, 2, type);
  Put16(b, 4, 1);
  b[6] = 16; b[7] = 16; b[8] = 16;
  Put32(b, 6 + 8, imageBytes);
  Put32(b, 6 + 12, 22);
  Put32(b, 22, 40);
  Put32(b, 26, 16);
  Put32(b, 30, 32);
  Put16(b, 34, 1);
  Put16(b, 36, 4);
  return b;
}

// The placeable header's checksum: the XOR of its first ten words.
void Reseal(Bytes& b) {
  uint16_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum ^= b[i] | b[i + 1] << 8;
  Put16(b, 20, sum);
}

// Placeable metafile: one rectangle record and the end record.
Bytes Metafile() {
  Bytes b(22 + 18 + 14 + 6, 0);
  Put32(b, 0, 0x9AC6CDD7u);
  Put16(b, 10, 800);
  Put16(b, 12, 600);
  Put16(b, 14, 1440);
  Reseal(b);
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

bool Intact(const Bytes& b) { return PictureFileIsIntact(b.data(), b.size(), b.size()); }

TEST(PictureFileIsIntact, AcceptsWholeFiles) {
  EXPECT_TRUE(Intact(Bitmap()));
  EXPECT_TRUE(Intact(Icon(1)));
  EXPECT_TRUE(Intact(Icon(2)));
  EXPECT_TRUE(Intact(Metafile()));
  // Formats it does not know are left to the loader.
  EXPECT_TRUE(Intact(Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
  EXPECT_TRUE(Intact(Bytes{'G', 'I', 'F', '8', '9', 'a'}));
  // A head shorter than the file is judged by what it shows and the size.
  Bytes big = Metafile();
  EXPECT_TRUE(PictureFileIsIntact(big.data(), 22 + 18 + 4, big.size()));
}

TEST(PictureFileIsIntact, RefusesTruncatedAndCorruptFiles) {
  struct Row {
    const char* what;
    Bytes (*make)();
    std::function<void(Bytes&)> spoil;
  };
  const auto icon = [] { return Icon(1); };
  const auto cursor = [] { return Icon(2); };
  const auto cut = [](size_t n) { return [n](Bytes& b) { b.resize(n); }; };
  const auto half = [](Bytes& b) { b.resize(b.size() / 2); };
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
      {"cursor, half of it", cursor, half},
      {"cursor, more entries than the file holds", cursor, [](Bytes& b) { Put16(b, 4, 3); }},
      {"cursor, image beyond the end", cursor, [](Bytes& b) { Put32(b, 18, 5000); }},
      {"metafile, half of it", Metafile, half},
      {"metafile, headers only", Metafile, cut(30)},
      {"metafile, bad checksum", Metafile, [](Bytes& b) { b[20] ^= 1; }},
      {"metafile, empty frame", Metafile, [](Bytes& b) { Put16(b, 10, 0); Reseal(b); }},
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

}  // namespace
