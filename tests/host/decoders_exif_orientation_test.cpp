// The EXIF orientation reader against well-formed, corrupt and truncated blocks,
// all built byte by byte here.
#include "decoders/ExifOrientation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One IFD entry before it is written. In the block it takes 12 bytes: 2 for the tag, 2 for the
// type, 4 for the count and 4 for the value field. The value is kept as a plain number, and
// ExifBlock lays it out according to the type.
struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

// Writes only the low 16 bits of v: 0x0112 becomes 01 12 in big order and 12 01 in little.
void Put16(Bytes& b, bool big, uint32_t v) {
  if (big) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); }
  else { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
}
// The halves swap places as well as the bytes within them, so 0x12345678 in little order becomes
// 78 56 34 12.
void Put32(Bytes& b, bool big, uint32_t v) {
  if (big) { Put16(b, true, v >> 16); Put16(b, true, v & 0xFFFF); }
  else { Put16(b, false, v & 0xFFFF); Put16(b, false, v >> 16); }
}

// An APP1 payload: "Exif\0\0", a TIFF header and IFD0 with the given entries.
// ifdCount overrides the entry count the IFD claims (-1: the true count).
Bytes ExifBlock(bool big, const std::vector<Entry>& entries, long ifdCount = -1,
                uint32_t ifdOffset = 8) {
  // TIFF offsets count from the byte after this six-byte id, so TIFF offset 0 is index 6 of the
  // block.
  Bytes b = {'E', 'x', 'i', 'f', 0, 0};
  b.push_back(big ? 'M' : 'I');
  b.push_back(big ? 'M' : 'I');
  Put16(b, big, 42);
  // The default of 8 points right behind the TIFF header. Another offset changes this field alone;
  // the IFD is still written in the same place.
  Put32(b, big, ifdOffset);
  Put16(b, big, ifdCount < 0 ? uint32_t(entries.size()) : uint32_t(ifdCount));
  // A SHORT of 6 fills the value field as 00 06 00 00 in big order, where a LONG of 6 gives 00 00
  // 00 06. Reading the field with the wrong width therefore shows up in big order.
  for (const Entry& e : entries) {
    Put16(b, big, e.tag);
    Put16(b, big, e.type);
    Put32(b, big, e.count);
    // A SHORT sits in the first two bytes of the value field.
    if (e.type == 3) { Put16(b, big, e.value); Put16(b, big, 0); }
    else Put32(b, big, e.value);
  }
  Put32(b, big, 0);  // no next IFD
  return b;
}

// Type 3 is SHORT. The value is not limited to 1..8, so the tests can also build bad ones.
Entry Orientation(uint32_t v) { return {0x0112, 3, 1, v}; }
// Neighbours the reader has to step over: a LONG, and an ASCII entry whose value is an offset far
// outside these small blocks.
const Entry kWidth = {0x0100, 4, 1, 4000};
const Entry kMake = {0x010F, 2, 6, 0x1234};

// A segment's length is big-endian whatever the TIFF byte order, and counts its own two bytes but
// not the marker, hence the + 2. A claimed length changes only that field; the payload is still
// written whole.
void PutSegment(Bytes& file, uint8_t marker, const Bytes& payload, long claimedLength = -1) {
  file.push_back(0xFF);
  file.push_back(marker);
  const uint32_t len = claimedLength < 0 ? uint32_t(payload.size() + 2) : uint32_t(claimedLength);
  file.push_back(uint8_t(len >> 8));
  file.push_back(uint8_t(len));
  file.insert(file.end(), payload.begin(), payload.end());
}

// SOI, a JFIF APP0, the given APP1 payload, a quantisation table, then SOS.
Bytes JpegWith(const Bytes& app1, long claimedApp1Length = -1) {
  Bytes f = {0xFF, 0xD8};
  PutSegment(f, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0});
  PutSegment(f, 0xE1, app1, claimedApp1Length);
  PutSegment(f, 0xDB, Bytes(65, 0x10));
  PutSegment(f, 0xDA, {1, 1, 0, 0, 63, 0});
  f.insert(f.end(), {0x12, 0x34, 0xFF, 0xD9});
  return f;
}

// Read takes a bare APP1 payload, Find a whole JPEG file.
int Read(const Bytes& b) { return ReadExifOrientation(b.data(), b.size()); }
int Find(const Bytes& b) { return FindExifOrientation(b.data(), b.size()); }

TEST(ExifOrientation, ReadsEveryValueInBothByteOrdersAndPositions) {
  for (bool big : {false, true}) {
    for (uint32_t v = 1; v <= 8; ++v) {
      const Bytes first = ExifBlock(big, {Orientation(v), kWidth});
      const Bytes last = ExifBlock(big, {kWidth, kMake, Orientation(v)});
      SCOPED_TRACE(testing::Message() << (big ? "MM" : "II") << " orientation " << v);
      EXPECT_EQ(Read(first), int(v));
      EXPECT_EQ(Read(last), int(v));
      EXPECT_EQ(Find(JpegWith(first)), int(v));
      EXPECT_EQ(Find(JpegWith(last)), int(v));
    }
  }
}

TEST(ExifOrientation, CorruptBlocksReadAsUpright) {
  Bytes wrongId = ExifBlock(false, {Orientation(6)});
  wrongId[0] = 'e';
  Bytes wrongOrder = ExifBlock(false, {Orientation(6)});
  // Index 7 is the second byte-order letter, after the six-byte id and the first letter.
  wrongOrder[7] = 'M';  // "IM"
  Bytes wrongMagic = ExifBlock(true, {Orientation(6)});
  // In big order 42 is stored as 00 2A at indices 8 and 9, so this changes its low byte.
  wrongMagic[9] = 43;
  // A block with one entry is 32 bytes, 26 of them after the id. IFD offset 26 is thus the first
  // one past the end, and 25 leaves one byte where the entry count needs two.
  struct Case {
    const char* name;
    Bytes block;
  } cases[] = {
      {"empty", {}},
      {"id only", {'E', 'x', 'i', 'f', 0, 0}},
      {"wrong id", wrongId},
      {"wrong byte order", wrongOrder},
      {"wrong magic", wrongMagic},
      {"IFD offset far past the end", ExifBlock(false, {Orientation(6)}, -1, 0xFFFFFFF0u)},
      {"IFD offset just past the end", ExifBlock(false, {Orientation(6)}, -1, 26)},
      {"IFD offset into the last byte", ExifBlock(true, {Orientation(6)}, -1, 25)},
      {"count lies, no orientation", ExifBlock(false, {kWidth, kMake}, 0xFFFF)},
      {"count 0", ExifBlock(false, {Orientation(6)}, 0)},
      {"orientation as LONG", ExifBlock(false, {{0x0112, 4, 1, 6}})},
      {"orientation with count 0", ExifBlock(true, {{0x0112, 3, 0, 6}})},
      {"value 0", ExifBlock(false, {Orientation(0)})},
      {"value 9", ExifBlock(true, {Orientation(9)})},
      {"value 0xFFFF", ExifBlock(false, {Orientation(0xFFFF)})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.block), 1) << c.name;
    EXPECT_EQ(Find(JpegWith(c.block)), 1) << c.name;
  }
  // A null pointer reads as upright even when the size given with it is not zero.
  EXPECT_EQ(ReadExifOrientation(nullptr, 100), 1);
  EXPECT_EQ(FindExifOrientation(nullptr, 100), 1);
}

TEST(ExifOrientation, LyingCountStillFindsAnEntryThatIsThere) {
  EXPECT_EQ(Read(ExifBlock(false, {kWidth, Orientation(3)}, 0xFFFF)), 3);
}

// Every prefix of a block: the value is read exactly when its two bytes are there.
TEST(ExifOrientation, TruncatedBlockAtEveryLength) {
  for (bool big : {false, true}) {
    const Bytes full = ExifBlock(big, {kWidth, kMake, Orientation(6)});
    // Id, TIFF header, entry count, two whole entries, then tag, type and count of the third and
    // its two value bytes: 50 of the 56 bytes. The unused half of the value field and the next-IFD
    // offset may be missing.
    const size_t valueEnd = 6 + 8 + 2 + 2 * 12 + 8 + 2;
    for (size_t n = 0; n < full.size(); ++n) {
      const Bytes cut(full.begin(), full.begin() + long(n));  // exactly n bytes on the heap
      EXPECT_EQ(Read(cut), n >= valueEnd ? 6 : 1) << "length " << n << (big ? " MM" : " II");
    }
  }
}

TEST(ExifOrientation, SegmentLengthsAreNotTrusted) {
  const Bytes block = ExifBlock(false, {kWidth, Orientation(8)});
  // The block is 44 bytes, so this is 46. Claiming 10 less leaves 34 payload bytes, while the
  // orientation value ends at byte 38.
  const long trueLength = long(block.size() + 2);
  // A false length on an earlier segment carries the search past the end, so the EXIF segment
  // behind it is not found. The same lie on the EXIF segment itself does no harm, as its data is
  // still there.
  Bytes app0Lies = {0xFF, 0xD8};
  PutSegment(app0Lies, 0xE0, {'J', 'F', 'I', 'F', 0}, 0xFFFF);
  PutSegment(app0Lies, 0xE1, block);
  Bytes fillBytes = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF};
  PutSegment(fillBytes, 0xE1, block);
  // Leaves FF FF FF E1: two fill bytes, with the third serving as the marker's prefix.
  fillBytes.erase(fillBytes.begin() + 5);  // the segment's own 0xFF follows the fill
  // XMP also travels in APP1, so a segment without the Exif id must not end the search.
  Bytes xmpFirst = {0xFF, 0xD8};
  PutSegment(xmpFirst, 0xE1, {'h', 't', 't', 'p', ':', '/', '/'});
  PutSegment(xmpFirst, 0xE1, block);
  Bytes afterScan = {0xFF, 0xD8};
  PutSegment(afterScan, 0xDA, {1, 1, 0, 0, 63, 0});
  PutSegment(afterScan, 0xE1, block);
  Bytes noSoi = JpegWith(block);
  noSoi[1] = 0xD9;
  // The byte after SOI is not 0xFF, so no segment starts there, although a good block follows.
  Bytes garbage = {0xFF, 0xD8, 0x00, 0x12};
  garbage.insert(garbage.end(), block.begin(), block.end());
  struct Case {
    const char* name;
    Bytes file;
    int expected;
  } cases[] = {
      {"true length", JpegWith(block, trueLength), 8},
      {"APP1 claims more than the file has", JpegWith(block, 0xFFFF), 8},
      {"APP1 claims less than its entry", JpegWith(block, trueLength - 10), 1},
      {"APP1 length 0", JpegWith(block, 0), 1},
      {"APP1 length 1", JpegWith(block, 1), 1},
      {"APP0 claims past the end", app0Lies, 1},
      {"fill bytes before the marker", fillBytes, 8},
      {"XMP APP1 before the EXIF one", xmpFirst, 8},
      {"EXIF after the scan started", afterScan, 1},
      {"no SOI", noSoi, 1},
      {"no marker after SOI", garbage, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(c.file), c.expected) << c.name;
}

TEST(ExifOrientation, TruncatedFileAtEveryLength) {
  const Bytes block = ExifBlock(true, {kMake, Orientation(5)});
  const Bytes file = JpegWith(block);
  // SOI, APP0 (4 + 14 bytes), APP1 marker and length, then the block up to its value.
  const size_t valueEnd = 2 + 18 + 4 + (6 + 8 + 2 + 12 + 8 + 2);
  for (size_t n = 0; n <= file.size(); ++n) {
    const Bytes cut(file.begin(), file.begin() + long(n));
    EXPECT_EQ(Find(cut), n >= valueEnd ? 5 : 1) << "length " << n;
  }
}

// Any single corrupted byte, anywhere: an answer in 1..8 and no read outside.
TEST(ExifOrientation, CorruptedByteAnywhere) {
  const Bytes file = JpegWith(ExifBlock(false, {kWidth, kMake, Orientation(7)}));
  for (size_t i = 0; i < file.size(); ++i) {
    // The last value wraps from 0xFF to 0x00. A changed byte may still give a valid orientation,
    // such as 7 becoming 8, so only the range is checked.
    for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(file[i] ^ 0x80), uint8_t(file[i] + 1)}) {
      Bytes bad = file;
      bad[i] = v;
      const int o = Find(bad);
      EXPECT_TRUE(o >= 1 && o <= 8) << "byte " << i << " = " << int(v) << ": " << o;
    }
  }
}

TEST(ExifOrientation, OrientedSizeSwapsForQuarterTurns) {
  // Indexed by orientation: 5 to 8 swap the sides, while 0 and 9 lie outside the valid range and
  // count as upright.
  const int expectSwap[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 0};
  for (int o = 0; o <= 9; ++o) {
    const PixelSize s = OrientedSize({4000, 3000}, o);
    EXPECT_EQ(s.width, expectSwap[o] ? 3000 : 4000) << "orientation " << o;
    EXPECT_EQ(s.height, expectSwap[o] ? 4000 : 3000) << "orientation " << o;
  }
}

// A stored picture of 3 x 2 pixels named a..f, row by row, and how each orientation
// shows it (rows of the picture as seen, top first).
TEST(ExifOrientation, StoredPixelOfEveryOrientation) {
  const char stored[2][4] = {"abc", "def"};
  struct Case {
    int orientation;
    std::vector<std::string> seen;
  } cases[] = {
      {1, {"abc", "def"}},
      {2, {"cba", "fed"}},
      {3, {"fed", "cba"}},
      {4, {"def", "abc"}},
      {5, {"ad", "be", "cf"}},
      {6, {"da", "eb", "fc"}},
      {7, {"fc", "eb", "da"}},
      {8, {"cf", "be", "ad"}},
      {0, {"abc", "def"}},
      {9, {"abc", "def"}},
  };
  for (const Case& c : cases) {
    const PixelSize seen = OrientedSize({3, 2}, c.orientation);
    // Stops before a wrong height could index past the expected rows.
    ASSERT_EQ(size_t(seen.height), c.seen.size()) << c.orientation;
    for (int y = 0; y < seen.height; ++y) {
      std::string row;
      for (int x = 0; x < seen.width; ++x) {
        // The mapping runs from the seen point back to the stored one, so each seen pixel gets a
        // source. For orientation 6 the seen picture is 2 x 3, and its top left corner comes from
        // stored (0, 1), which is d.
        const PixelPoint from = StoredPixelOf(c.orientation, x, y, {3, 2});
        ASSERT_TRUE(from.x >= 0 && from.x < 3 && from.y >= 0 && from.y < 2)
            << c.orientation << " at " << x << "," << y;
        row += stored[from.y][from.x];
      }
      EXPECT_EQ(row, c.seen[size_t(y)]) << "orientation " << c.orientation << " row " << y;
    }
  }
}

}  // namespace
