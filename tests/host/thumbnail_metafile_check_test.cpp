// Metafiles written byte by byte, as GDI lays them out: well-formed ones
// pass, and each fault, made by one change to a well-formed file, is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ByteWriter.h"
#include "PictureCheck.h"
#include "thumbnail/PictureFileCheck.h"

namespace {
using qvtest::Bytes;
using qvtest::Check;
using qvtest::Put16;
using qvtest::Put32;

// Gives the bit pattern of a float, since records are built from 32-bit fields whatever their
// type: F(1) is 0x3F800000. A plain cast would store the integer 1 instead.
uint32_t F(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}
// Carries a signed value into an unsigned field with its bits kept, so S(-1) is 0xFFFFFFFF.
uint32_t S(int32_t v) { return static_cast<uint32_t>(v); }

// Grows the buffer first, because Put32 writes at an offset that must already exist.
void Append32(Bytes& b, uint32_t v) {
  b.resize(b.size() + 4);
  Put32(b, b.size() - 4, v);
}
void Append16(Bytes& b, uint32_t v) {
  b.resize(b.size() + 2);
  Put16(b, b.size() - 2, v);
}

// A 2 x 2 bitmap: BITMAPINFOHEADER, colour table and rows.
Bytes Dib(uint16_t bits = 24, int32_t width = 2, int32_t height = 2) {
  Bytes b;
  // The header's own size, then width and height, which lie at bytes 4 and 8. The tests below
  // change a bitmap by writing to those offsets.
  for (uint32_t v : {40u, S(width), S(height)}) Append32(b, v);
  Append16(b, 1);
  Append16(b, bits);
  // Compression, image size, resolution and colour counts stay 0: the rows are uncompressed and
  // the colour table has its full size for the bit depth.
  for (int i = 0; i < 6; ++i) Append32(b, 0);
  // A table of 2^bits colours of 4 bytes each: 8 bytes at 1 bit a pixel, 1024 at 8 bits.
  if (bits <= 8) b.resize(b.size() + (4u << bits), 0x40);
  // Rows are padded to 4 bytes. Two pixels of 24 bits give (48 + 31) / 32 * 4 = 8, so two rows
  // take the 16 bytes of kDibBits24; an 8 x 8 bitmap of 1 bit gives 4 a row and 32 in all.
  const uint32_t stride = (static_cast<uint32_t>(width) * bits + 31) / 32 * 4;
  // The absolute value is taken because a negative height marks a bitmap stored from the top row
  // down, with as many rows.
  b.resize(b.size() + stride * static_cast<uint32_t>(std::abs(height)), 0x99);
  return b;
}
// These sizes go into the offset and size fields of the bitmap records, so they must change along
// with Dib's default arguments.
constexpr uint32_t kDibInfo24 = 40;      // Dib(24): header bytes
constexpr uint32_t kDibBits24 = 16;      // Dib(24): pixel bytes
constexpr uint32_t kDibInfo1 = 40 + 8;   // Dib(1): header and colour table

// An enhanced metafile of named records. The frame is 160 x 120 pixels of a
// reference device of 1280 x 1024 pixels on 338 x 270 mm.
class Emf {
public:
  // A record of TYPE with FIELDS of 32 bits, then EXTRA bytes (padded).
  Emf& Add(const std::string& name, uint32_t type, std::vector<uint32_t> fields, const Bytes& extra = {}) {
    // Type and size come first, 8 bytes in all. The size is written as 0 and filled in once the
    // record has been padded, as only then is it known.
    Bytes r;
    Append32(r, type);
    Append32(r, 0);
    for (uint32_t v : fields) Append32(r, v);
    r.insert(r.end(), extra.begin(), extra.end());
    // Rounds up to a multiple of 4, the unit of record sizes: the comment record of 8 + 12 + 1 =
    // 21 bytes becomes 24.
    r.resize((r.size() + 3) / 4 * 4);
    Put32(r, 4, static_cast<uint32_t>(r.size()));
    // Offsets are counted from the start of the finished file, hence the header's length is added
    // before the header exists. Adding a name twice leaves only the later record reachable.
    if (!name.empty()) m_at[name] = kHeader + m_records.size();
    m_records.insert(m_records.end(), r.begin(), r.end());
    ++m_count;
    return *this;
  }
  // Puts the header before the records and the end record after them. With the default of 8
  // handles an object may use slots 1 to 7, as slot 0 stands for the metafile itself. The builder
  // is not changed, so each call gives a fresh file to spoil.
  Bytes Build(uint16_t handles = 8) const {
    Bytes b(kHeader, 0);
    Put32(b, 0, 1);
    Put32(b, 4, kHeader);
    for (int i = 0; i < 4; ++i) Put32(b, 8 + 4 * i, S(std::vector<int32_t>{0, 0, 159, 119}[i]));
    // The frame is in hundredths of a millimetre and has to agree with the device size below: 160
    // pixels are 160 * 33800 / 1280 = 4225, and 120 pixels are 120 * 27000 / 1024 = 3164.
    for (int i = 0; i < 4; ++i) Put32(b, 24 + 4 * i, S(std::vector<int32_t>{0, 0, 4226, 3164}[i]));
    Put32(b, 40, 0x464D4520);
    Put32(b, 44, 0x10000);
    Put16(b, 56, handles);
    Put32(b, 72, 1280);
    Put32(b, 76, 1024);
    Put32(b, 80, 338);
    Put32(b, 84, 270);
    Put32(b, 100, 338000);
    Put32(b, 104, 270000);
    b.resize(kHeader + m_records.size());
    std::copy(m_records.begin(), m_records.end(), b.begin() + kHeader);
    // It takes 20 bytes: type, size, palette count, palette offset and the size again. The tests
    // rely on that length to reach the type at 20 bytes before the end of the file and the palette
    // count at 12.
    for (uint32_t v : {14u, 20u, 0u, 16u, 20u}) Append32(b, v);  // EMR_EOF
    // Written last, when the end record is in place, since the stated size covers it.
    Put32(b, 48, static_cast<uint32_t>(b.size()));
    // The two added are the header and the end record, which Add does not count.
    Put32(b, 52, m_count + 2);
    return b;
  }
  // Where the record of NAME starts; its Ith field is 8 + 4 * I further.
  size_t At(const std::string& name) const { return m_at.at(name); }
  // Field 0 is the first 32 bits after type and size. In most drawing records built here fields 0
  // to 3 are the bounds, so their own data start at field 4. An unknown name throws instead of
  // giving a wrong offset.
  size_t Field(const std::string& name, size_t i) const { return At(name) + 8 + 4 * i; }

  static constexpr size_t kHeader = 108;

private:
  // The records without the header and the end record; its size is thus the place where the next
  // record starts, less the header.
  Bytes m_records;
  uint32_t m_count = 0;
  std::map<std::string, size_t> m_at;
};

const std::vector<uint32_t> kBounds = {0, 0, 159, 119};

// Bounds, then polygon counts, then the point count and points of 32 bits.
std::vector<uint32_t> Poly(std::vector<uint32_t> counts, std::vector<int32_t> xy, bool multi) {
  // A single figure has its point count in field 4 and its points from field 5. With several,
  // field 4 counts the figures, field 5 all points, and the count of each figure follows from
  // field 6. The polypolygon with counts 3 and 3 so has its points in fields 8 to 19, and field 18
  // is the last point's x.
  std::vector<uint32_t> f = kBounds;
  if (multi) f.push_back(static_cast<uint32_t>(counts.size()));
  f.push_back(static_cast<uint32_t>(xy.size() / 2));
  if (multi) f.insert(f.end(), counts.begin(), counts.end());
  for (int32_t v : xy) f.push_back(S(v));
  return f;
}
// The same with points of 16 bits, two to a field.
std::vector<uint32_t> Poly16(std::vector<uint32_t> counts, std::vector<int16_t> xy, bool multi) {
  std::vector<uint32_t> f = kBounds;
  if (multi) f.push_back(static_cast<uint32_t>(counts.size()));
  f.push_back(static_cast<uint32_t>(xy.size() / 2));
  if (multi) f.insert(f.end(), counts.begin(), counts.end());
  // The x goes into the low half and y into the high half. The casts to 16 bits keep a negative x
  // from spreading its sign over y. The list must hold whole pairs, as each step reads two values.
  for (size_t i = 0; i < xy.size(); i += 2) f.push_back(static_cast<uint16_t>(xy[i]) | static_cast<uint32_t>(static_cast<uint16_t>(xy[i + 1])) << 16);
  return f;
}

// Lines, shapes, text, objects and regions of the frame.
Emf Shapes() {
  Emf e;
  // Each record is here to be spoilt by name, so the field numbers in the refusal table depend on
  // these lists. Slots matter as well: pen 1, brush 2 and wide pen 3 are made before they are
  // selected. The stock pen's index lies far above the 8 handles but has the top bit set, which
  // marks a stock object and not a table slot. In the text record 17 fields end at 8 + 68 = 76,
  // where the string starts; its 4 bytes put the spacing at 80.
  e.Add("pen", 38, {1, 0, 1, 0, 0x000000})                                  // EMR_CREATEPEN
      .Add("select pen", 37, {1})                                           // EMR_SELECTOBJECT
      .Add("brush", 39, {2, 0, 0x2060E0, 0})                                 // EMR_CREATEBRUSHINDIRECT
      .Add("select brush", 37, {2})
      .Add("palette", 49, {3, 0x300 | 2u << 16, 0x10203, 0x40506})           // EMR_CREATEPALETTE
      .Add("rectangle", 43, {40, 30, 121, 91})
      .Add("ellipse", 42, {40, 30, 120, 90})
      .Add("round rect", 44, {40, 30, 120, 90, 10, 8})
      .Add("arc", 45, {40, 30, 120, 90, 0, 0, 160, 120})
      .Add("angle arc", 41, {80, 60, 20, F(0), F(90)})
      .Add("move", 27, {10, 10})
      .Add("line", 54, {150, 110})
      .Add("pixel", 15, {5, 5, 0xFF})
      .Add("polyline", 4, Poly({}, {10, 10, 80, 100, 150, 10}, false))
      .Add("polygon16", 86, Poly16({}, {10, 10, 80, 100, 150, 10}, false))
      .Add("polypolygon", 8, Poly({3, 3}, {10, 10, 80, 100, 150, 10, 20, 20, 40, 40, 20, 40}, true))
      .Add("polypolyline16", 90, Poly16({2, 3}, {10, 10, 80, 100, 150, 10, 20, 20, 40, 40}, true))
      .Add("polydraw", 56, {0, 0, 159, 119, 3, 10, 10, 50, 50, 90, 10}, Bytes{6, 2, 3})
      .Add("delete pen", 40, {1})
      .Add("select stock pen", 37, {0x80000007})
      .Add("wide pen", 95, {3, 0, 0, 0, 0, 0x10000, 6, 0, 0, 0, 2, 4, 2})  // EMR_EXTCREATEPEN, 2 style entries
      .Add("select wide pen", 37, {3})
      .Add("stroke", 64, kBounds)                                              // EMR_STROKEPATH
      .Add("comment", 70, {5, 0x4D444947, 0x10000000}, Bytes{'!'})         // EMR_GDICOMMENT of 5 bytes
      .Add("text", 84, {0, 0, 159, 119, 1, F(1), F(1), 20, 40, 2, 76, 0, 0, 0, 159, 119, 80},
           Bytes{'A', 0, 'b', 0, 9, 0, 0, 0, 9, 0, 0, 0})                    // EMR_EXTTEXTOUTW "Ab", spacing at 80
      .Add("gradient", 118, {0, 0, 159, 119, 2, 1, 0, 10, 10, 0, 0, 50, 50, 0xFF00, 0xFF00, 0, 1})
      .Add("fill region", 71, {0, 0, 159, 119, 48, 2, 32, 1, 1, 16, 0, 0, 50, 50, 0, 0, 50, 50})
      .Add("clip region", 75, {48, 5, 32, 1, 1, 16, 0, 0, 90, 90, 0, 0, 90, 90});
  return e;
}

// The bitmap records; source bitmaps follow their fixed fields.
Emf Bitmaps() {
  Emf e;
  const Bytes dib = Dib(), mono = Dib(1, 8, 8), dib32 = Dib(32);
  // Builds the 23 fields that the block transfers share. Four bounds, seven destination values,
  // six of the transform, colour and usage put the four source fields at 19 to 22. FIXED is the
  // record's length before the bitmap: 8 + 23 * 4 = 100 for a plain transfer. Given as 0 with
  // empty sizes it states no source at all, which suits an operation that only paints with the
  // brush.
  const auto blt = [](uint32_t fixed, uint32_t info, uint32_t bits, std::vector<uint32_t> dest) {
    std::vector<uint32_t> f = kBounds;                     // rclBounds
    f.insert(f.end(), dest.begin(), dest.end());           // destination, raster operation
    for (float v : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f}) f.push_back(F(v));  // xformSrc
    f.push_back(0xFFFFFF);                                 // crBkColorSrc
    f.push_back(0);                                        // iUsageSrc
    f.insert(f.end(), {fixed, info, fixed + info, bits});  // offBmiSrc, cbBmiSrc, offBitsSrc, cbBitsSrc
    return f;
  };
  // Two more fields for the source size follow, so the bitmap starts at 108 instead of 100.
  std::vector<uint32_t> stretch = blt(108, kDibInfo24, kDibBits24, {10, 10, 60, 40, 0xCC0020, 0, 0});
  stretch.insert(stretch.end(), {2, 2});  // cxSrc, cySrc
  // Its bitmap has 32 bits a pixel: a header of 40 without a colour table and two rows of 8 bytes.
  // The value 0x00FF0000 is the blend function, with a constant alpha of 255.
  std::vector<uint32_t> alpha = blt(108, 40, 16, {10, 10, 60, 40, 0x00FF0000, 0, 0});
  alpha.insert(alpha.end(), {2, 2});
  // Seven mask fields make 30 in all, hence 8 + 120 = 128 bytes before the bitmaps.
  std::vector<uint32_t> mask = blt(128, kDibInfo24, kDibBits24, {10, 10, 2, 2, 0xCC0020, 0, 0});
  // The mask's bitmap comes after the source's 40 + 16 = 56 bytes. Its 48 bytes of header and
  // colours start at 128 + 56 = 184 and its 32 pixel bytes at 232.
  mask.insert(mask.end(), {0, 0, 0, 128 + 56, kDibInfo1, 128 + 56 + kDibInfo1, 32});
  // The offsets follow from the field counts here too: 18 fields give 80, the 17 of the set bitmap
  // 76, the 33 of the parallelogram 140 and the 6 of the brush 32. Adding a field to a record
  // means moving its offsets with it.
  e.Add("stretch dibits", 81, {0, 0, 159, 119, 10, 20, 0, 0, 2, 2, 80, kDibInfo24, 80 + kDibInfo24, kDibBits24,
                               0, 0xCC0020, 100, 80},
        dib)
      .Add("set dibits", 80, {0, 0, 159, 119, 10, 10, 0, 0, 2, 2, 76, kDibInfo24, 76 + kDibInfo24, kDibBits24,
                              0, 0, 2},
           dib)
      .Add("bitblt without source", 76, blt(0, 0, 0, {0, 0, 160, 120, 0xF00021, 0, 0}))
      .Add("bitblt", 76, blt(100, kDibInfo24, kDibBits24, {10, 10, 2, 2, 0xCC0020, 0, 0}), dib)
      .Add("stretchblt", 77, stretch, dib)
      .Add("alphablend", 114, alpha, dib32)
      .Add("maskblt", 78, mask, [&] { Bytes b = dib; b.insert(b.end(), mono.begin(), mono.end()); return b; }())
      .Add("plgblt", 79, {0, 0, 159, 119, 10, 10, 50, 10, 10, 50, 0, 0, 2, 2, F(1), F(0), F(0), F(1), F(0), F(0),
                          0xFFFFFF, 0, 140, kDibInfo24, 140 + kDibInfo24, kDibBits24, 0, 0, 0, 0, 0, 0, 0},
           dib)
      .Add("pattern brush", 94, {1, 0, 32, kDibInfo1, 32 + kDibInfo1, 32}, mono);
  return e;
}

// Drawings that are large in logical units and mapped down to the frame.
Emf Mapped() {
  Emf e;
  // The window of 100000 x 75000 lands on a viewport of 160 x 120, so the big ellipse spans 16 to
  // 144 pixels across. Later the world scale of 0.001 brings 150000 down to 150 and the pen of
  // 100000 down to 100. The restore brings back the unit world, without which the last shapes
  // would not be drawn at their own size. The closing rectangle reaches about six frames out and
  // must still pass.
  e.Add("map mode", 17, {8})                                  // MM_ANISOTROPIC
      .Add("window", 9, {100000, 75000})
      .Add("viewport", 11, {160, 120})
      .Add("big ellipse", 42, {10000, 10000, 90000, 70000})
      .Add("himetric", 17, {3})                                // MM_HIMETRIC: 0.01 mm, y upwards
      .Add("himetric rectangle", 43, {0, 0, 4226, S(-3164)})
      .Add("text mode", 17, {1})
      .Add("unit world", 35, {F(1), F(0), F(0), F(1), F(0), F(0)})
      .Add("save", 33, {})
      .Add("small world", 35, {F(0.001f), F(0), F(0), F(0.001f), F(0), F(0)})
      .Add("huge ellipse", 42, {10000, 10000, 150000, 110000})
      .Add("pen", 38, {1, 0, 100000, 0, 0})
      .Add("select pen", 37, {1})
      .Add("thick line", 54, {150000, 110000})
      .Add("restore", 34, {S(-1)})
      .Add("after restore", 42, {40, 30, 120, 90})
      .Add("beyond the frame", 43, {S(-1000), S(-1000), 1000, 1000});  // a background far larger than the frame
  return e;
}

// Judges a file three times, with the default head and with heads of 9 and 200 bytes, so that the
// header or a record may be split between the head and the rest. The verdict must not depend on
// the split; the default one is returned.
bool Intact(const Bytes& b) {
  const bool whole = Check(b);
  for (size_t head : {size_t{9}, size_t{200}}) EXPECT_EQ(Check(b, head), whole) << "head of " << head;
  return whole;
}

TEST(MetafileCheck, AcceptsWellFormedEnhancedMetafiles) {
  EXPECT_TRUE(Intact(Shapes().Build()));
  EXPECT_TRUE(Intact(Bitmaps().Build()));
  // A bitmap set in bands holds only the scans drawn, its header the whole.
  Emf partial = Bitmaps();
  Bytes band = partial.Build();
  // The bitmap starts at 76 in its record and its height lies 8 further. It now claims 40 rows
  // over the pixels of two, which is accepted because the record draws only two scans.
  Put32(band, partial.At("set dibits") + 76 + 8, 40);
  EXPECT_TRUE(Intact(band));
  // A mask that indexes the system palette has no colour table.
  Bytes noTable = partial.Build();
  // Field 25 is the mask's usage and field 27 the size of its header with colours. With indices
  // into the palette a bare header of 40 is enough; once the usage goes back to 0, the same 40
  // lacks the 8 bytes of two colours and the file is refused.
  Put32(noTable, partial.Field("maskblt", 25), 2);  // DIB_PAL_INDICES
  Put32(noTable, partial.Field("maskblt", 27), 40);
  EXPECT_TRUE(Intact(noTable));
  Put32(noTable, partial.Field("maskblt", 25), 0);
  EXPECT_FALSE(Intact(noTable));
  EXPECT_TRUE(Intact(Mapped().Build()));
  EXPECT_TRUE(Intact(Emf().Build()));  // the header and the end record alone
  // A pen as wide as the frame.
  const Emf shapes = Shapes();
  Bytes widePen = shapes.Build();
  // Field 2 is the pen's width. 160 equals the frame's width and passes, while the table below has
  // 480 refused.
  Put32(widePen, shapes.Field("pen", 2), 160);
  EXPECT_TRUE(Intact(widePen));
  // Bytes after the stated size are not played.
  Bytes padded = Shapes().Build();
  padded.resize(padded.size() + 100, 0xEE);
  EXPECT_TRUE(Intact(padded));
}

TEST(MetafileCheck, RefusesFaultyEnhancedMetafiles) {
  const Emf shapes = Shapes(), bitmaps = Bitmaps(), mapped = Mapped();
  struct Row {
    const char* what;
    // A reference, so the three builders above must outlive the table. The row passes its builder
    // to spoil, which looks up the record's offset there.
    const Emf& base;
    std::function<void(const Emf&, Bytes&)> spoil;
  };
  const auto put = [](const std::string& name, size_t field, uint32_t v) {
    // Captures by value: name, field and value are parameters of the outer call and are gone when
    // the row is run.
    return [=](const Emf& e, Bytes& b) { Put32(b, e.Field(name, field), v); };
  };
  const auto header = [](size_t at, uint32_t v) { return [=](const Emf&, Bytes& b) { Put32(b, at, v); }; };
  // Overwrites a record's stated size alone; the bytes after it stay where they were, so the walk
  // is led to a wrong next record.
  const auto size = [](const std::string& name, uint32_t v) {
    return [=](const Emf& e, Bytes& b) { Put32(b, e.At(name) + 4, v); };
  };
  // Gives a record another type and leaves its length. A line record of 16 bytes turned into an
  // ellipse is thus too short for the ellipse's four coordinates, which need 24.
  const auto type = [](const std::string& name, uint32_t v) {
    return [=](const Emf& e, Bytes& b) { Put32(b, e.At(name), v); };
  };
  // Each row changes one thing, mostly a single field, so that a refusal can be traced to it.
  // Counts are set just past what fits where possible: the comment record has room for 12 data
  // bytes after padding, so 13 is the first size to fail. The record count is changed through its
  // low byte alone, which holds all of it, as 28 records and two more make 30.
  const Row rows[] = {
      // The walk and the header.
      {"second record of size 0", shapes, size("select pen", 0)},
      {"record size not a multiple of 4", shapes, size("rectangle", 26)},
      {"record of 4 bytes", shapes, size("ellipse", 4)},
      {"record beyond the stated size", shapes, size("clip region", 0x10000)},
      {"stated size beyond the file", shapes, [](const Emf&, Bytes& b) { Put32(b, 48, uint32_t(b.size() + 4)); }},
      {"stated size short of the end record", shapes,
       [](const Emf&, Bytes& b) { Put32(b, 48, uint32_t(b.size() - 20)); }},
      {"cut in half", shapes, [](const Emf&, Bytes& b) { b.resize(b.size() / 2); }},
      {"end record missing", shapes, [](const Emf&, Bytes& b) { Put32(b, b.size() - 20, 18); }},
      {"more records counted than there are", shapes, [](const Emf&, Bytes& b) { Put32(b, 52, b[52] + 1); }},
      {"fewer records counted than there are", shapes, [](const Emf&, Bytes& b) { Put32(b, 52, b[52] - 1); }},
      {"header shorter than its fields", shapes, header(4, 84)},
      {"no signature", shapes, header(40, 0x20464D45)},
      {"a second header", shapes, type("move", 1)},
      {"empty frame", shapes, header(32, 0)},
      {"no device size", shapes, header(72, 0)},
      {"no device millimetres", shapes, header(84, 0)},
      {"no handle table", shapes, header(56, 0)},
      {"ellipse record of a line's size", shapes, type("line", 42)},
      {"colour space record without its index", mapped, type("save", 99)},
      {"end record's palette beyond it", shapes, [](const Emf&, Bytes& b) { Put32(b, b.size() - 12, 2); }},
      // Counts and offsets inside records.
      {"polyline of more points than the record holds", shapes, put("polyline", 4, 4)},
      {"16-bit polygon of more points than the record holds", shapes, put("polygon16", 4, 4)},
      {"polypolygon counting more points than it has", shapes, put("polypolygon", 6, 4)},
      {"polypolygon counting fewer points than it has", shapes, put("polypolygon", 6, 2)},
      {"polypolygon of more polygons than the record holds", shapes, put("polypolygon", 4, 200)},
      {"16-bit polypolyline counting more points than it has", shapes, put("polypolyline16", 7, 4)},
      {"polydraw of more points than its types", shapes, put("polydraw", 4, 4)},
      {"text of more characters than the record holds", shapes, put("text", 9, 200)},
      {"text whose string is beyond the record", shapes, put("text", 10, 0x7FFFFFF0)},
      {"text whose spacing is beyond the record", shapes, put("text", 16, 0x7FFFFFF0)},
      {"text spacing of x and y, more than the record holds", shapes, put("text", 11, 0x2000)},
      {"gradient vertex beyond its vertices", shapes, put("gradient", 16, 2)},
      {"gradient of more vertices than the record holds", shapes, put("gradient", 4, 3)},
      {"gradient of an unknown mode", shapes, put("gradient", 6, 7)},
      {"region of more rectangles than its data", shapes, put("fill region", 8, 2)},
      {"region data beyond the record", shapes, put("fill region", 4, 64)},
      {"clip region of more rectangles than its data", shapes, put("clip region", 4, 2)},
      {"comment beyond its record", shapes, put("comment", 0, 13)},
      {"pen style entries beyond the record", shapes, put("wide pen", 10, 3)},
      {"palette entries beyond the record", shapes, [](const Emf& e, Bytes& b) { Put16(b, e.Field("palette", 1) + 2, 3); }},
      // Object indices.
      {"pen into the metafile's own slot", shapes, put("pen", 0, 0)},
      {"pen beyond the handle table", shapes, put("pen", 0, 8)},
      {"selection beyond the handle table", shapes, put("select brush", 0, 8)},
      {"deletion beyond the handle table", shapes, put("delete pen", 0, 0x7FFFFFFF)},
      {"region brush beyond the handle table", shapes, put("fill region", 5, 9)},
      // Bitmaps inside their records.
      {"stretched bitmap's header at 0x7FFFFFF0", bitmaps, put("stretch dibits", 10, 0x7FFFFFF0)},
      {"stretched bitmap's pixels at 0x7FFFFFF0", bitmaps, put("stretch dibits", 12, 0x7FFFFFF0)},
      {"stretched bitmap's header longer than the record", bitmaps, put("stretch dibits", 11, 0x1000)},
      {"stretched bitmap's pixels fewer than its rows", bitmaps, put("stretch dibits", 13, kDibBits24 - 1)},
      {"stretched bitmap taller than its pixels", bitmaps,
       [](const Emf& e, Bytes& b) { Put32(b, e.At("stretch dibits") + 80 + 8, 3); }},
      {"stretched bitmap's header of no known size", bitmaps,
       [](const Emf& e, Bytes& b) { Put32(b, e.At("stretch dibits") + 80, 41); }},
      {"stretched bitmap of no width", bitmaps,
       [](const Emf& e, Bytes& b) { Put32(b, e.At("stretch dibits") + 80 + 4, 0); }},
      {"stretched bitmap missing", bitmaps,
       [](const Emf& e, Bytes& b) { Put32(b, e.Field("stretch dibits", 10), 0); Put32(b, e.Field("stretch dibits", 11), 0); }},
      {"set bitmap's pixels beyond the record", bitmaps, put("set dibits", 12, 0x7FFFFFF0)},
      {"set bitmap's scans more than its pixels", bitmaps, [](const Emf& e, Bytes& b) {
         // Three scans need 24 bytes where 16 are given.
         Put32(b, e.Field("set dibits", 16), 3);
         // The height is raised to 4 so that three scans lie within the bitmap, and the lack of
         // pixels remains as the reason to refuse. In the mapping rows near the end, the enlarged
         // unit world is replaced before anything is drawn under it; it shows only after the
         // restore, so that row needs the saved state to be followed.
         Put32(b, e.At("set dibits") + 76 + 8, 4);
       }},
      {"bitblt's source beyond the record", bitmaps, put("bitblt", 19, 0x10000)},
      {"bitblt's source header longer than the record", bitmaps, put("bitblt", 20, 0x7FFFFFF0)},
      {"stretchblt's source fewer than its rows", bitmaps, put("stretchblt", 22, 8)},
      {"alphablend's source missing", bitmaps,
       [](const Emf& e, Bytes& b) { Put32(b, e.Field("alphablend", 19), 0); Put32(b, e.Field("alphablend", 20), 0); }},
      {"maskblt's mask beyond the record", bitmaps, put("maskblt", 29, 0x7FFFFFF0)},
      {"maskblt's mask header longer than its stated size", bitmaps, put("maskblt", 27, 20)},
      {"plgblt's source beyond the record", bitmaps, put("plgblt", 24, 0x10000)},
      {"pattern brush's bitmap beyond the record", bitmaps, put("pattern brush", 5, 33)},
      // Drawings far beyond the frame.
      {"ellipse whose left is 0x76000064", shapes, put("ellipse", 0, 0x76000064)},
      {"ellipse 65 frames to the right", shapes, put("ellipse", 2, 160 * 66)},
      {"rectangle far above", shapes, put("rectangle", 1, S(-1000000))},
      {"arc far below", shapes, put("arc", 3, 2000000)},
      {"round rect of huge corners", shapes, put("round rect", 4, 64000000)},
      {"angle arc of radius 64 million", shapes, put("angle arc", 2, 64000000)},
      {"angle arc far away", shapes, put("angle arc", 0, 64000000)},
      {"line to far away", shapes, put("line", 0, S(-2000000000))},
      {"pixel far away", shapes, put("pixel", 1, 12000)},
      {"polyline point far away", shapes, put("polyline", 7, 64000000)},
      {"16-bit polygon point far away", shapes, put("polygon16", 6, 0x7FFF0000)},
      {"polypolygon point far away", shapes, put("polypolygon", 18, S(-64000000))},
      {"polydraw point far away", shapes, put("polydraw", 9, 64000000)},
      {"text far away", shapes, put("text", 7, 64000000)},
      {"gradient vertex far away", shapes, put("gradient", 7, 64000000)},
      {"pen 4 million wide", shapes, put("pen", 2, 4000000)},
      {"pen three frames wide", shapes, put("pen", 2, 480)},
      {"wide pen 4 million wide", shapes, put("wide pen", 6, 4000000)},
      {"bitmap destination far away", bitmaps, put("bitblt", 4, 64000000)},
      {"stretched bitmap 64 million wide", bitmaps, put("stretch dibits", 16, 64000000)},
      {"plgblt corner far away", bitmaps, put("plgblt", 9, 64000000)},
      // The mapping taken into account.
      {"viewport blown up", mapped, put("viewport", 0, 160000000)},
      {"window shrunk", mapped, put("window", 1, 75)},
      {"back to MM_TEXT before the big ellipse", mapped, put("map mode", 0, 1)},
      {"world scaled up", mapped, put("small world", 0, F(1000))},
      {"world of NaN", mapped, put("small world", 3, F(std::nanf("")))},
      {"pen too wide for the world", mapped, put("pen", 2, 1000000000)},
      {"restored to a world scaled up", mapped, put("unit world", 0, F(4000))},
  };
  for (const Row& r : rows) {
    Bytes b = r.base.Build();
    // The unspoilt file has to pass first, or a refusal would say nothing about the change.
    ASSERT_TRUE(Intact(b)) << r.what << ": the unspoilt file";
    r.spoil(r.base, b);
    EXPECT_FALSE(Intact(b)) << r.what;
  }
}

// A placeable Windows metafile of named records, a frame of 160 x 120 units
// at 96 units an inch.
class Wmf {
public:
  // A record of FUNCTION with PARAMS of 16 bits (as stored: the call's last
  // parameter first), then EXTRA bytes (padded to a word).
  Wmf& Add(const std::string& name, uint16_t function, std::vector<int32_t> params, const Bytes& extra = {}) {
    // Here the size comes before the function and counts 16-bit words. It too is filled in after
    // padding: an ellipse of 6 + 4 * 2 = 14 bytes states 7.
    Bytes r;
    Append32(r, 0);
    Append16(r, function);
    for (int32_t v : params) Append16(r, static_cast<uint16_t>(v));
    r.insert(r.end(), extra.begin(), extra.end());
    r.resize((r.size() + 1) / 2 * 2);
    Put32(r, 0, static_cast<uint32_t>(r.size() / 2));
    // Both headers, 40 bytes together, precede the first record.
    if (!name.empty()) m_at[name] = kHeaders + m_records.size();
    m_records.insert(m_records.end(), r.begin(), r.end());
    return *this;
  }
  // Writes the 22 bytes of the placeable header, the 18 of the metafile's own, the records and an
  // end record of three words. The default table of 3 objects allows indices 0 to 2; unlike in an
  // enhanced metafile, slot 0 is an ordinary one.
  Bytes Build(uint16_t objects = 3) const {
    Bytes b(kHeaders, 0);
    Put32(b, 0, 0x9AC6CDD7u);
    Put16(b, 10, 160);
    Put16(b, 12, 120);
    Put16(b, 14, 96);
    uint16_t sum = 0;
    // The checksum is the exclusive or of the ten words before it, so it must follow the frame and
    // the units an inch. The fields above give 0x57A9; the words still at 0 do not alter it.
    for (size_t i = 0; i < 20; i += 2) sum ^= b[i] | b[i + 1] << 8;
    Put16(b, 20, sum);
    Put16(b, 22, 1);
    Put16(b, 24, 9);
    Put16(b, 26, 0x300);
    Put16(b, 32, objects);
    b.resize(kHeaders + m_records.size());
    std::copy(m_records.begin(), m_records.end(), b.begin() + kHeaders);
    for (uint32_t v : {3u, 0u, 0u}) Append16(b, v);  // META_EOF
    // Counted in words and from the metafile's own header on, hence the 22 bytes are taken off. It
    // is set after the end record, which belongs to the stated size.
    Put32(b, 28, static_cast<uint32_t>((b.size() - 22) / 2));
    return b;
  }
  size_t At(const std::string& name) const { return m_at.at(name); }
  // The Ith parameter of the record of NAME.
  size_t Param(const std::string& name, size_t i) const { return At(name) + 6 + 2 * i; }

  static constexpr size_t kHeaders = 22 + 18;

private:
  Bytes m_records;
  std::map<std::string, size_t> m_at;
};

Bytes Bitmap16() {  // 2 x 2, 1 bit a pixel, rows of a word
  Bytes b;
  // Type, width, height and bytes a row, then a byte each for planes and bits a pixel. The refusal
  // table reaches the height as the third word and the bits a pixel as byte 9.
  for (uint32_t v : {0u, 2u, 2u, 2u}) Append16(b, v);
  b.push_back(1);
  b.push_back(1);
  b.resize(b.size() + 4, 0xAA);
  return b;
}

Wmf Records() {
  Wmf w;
  const Bytes dib = Dib(), mono = Dib(1, 8, 8);
  // Parameters stand in reverse, so the window's height comes before its width and a rectangle
  // reads bottom, right, top, left. Objects take the lowest free slot: pen 0, brush 1, pattern
  // brush 2. The pen is deleted before the palette is made, which then reuses slot 0; otherwise a
  // fourth object would not fit the table of 3. Bitmaps follow their parameters directly, with no
  // offset fields, so the number of parameters decides where one begins.
  w.Add("window org", 0x020B, {0, 0})
      .Add("window", 0x020C, {120, 160})
      .Add("anisotropic", 0x0103, {8})
      .Add("viewport", 0x020E, {120, 160})
      .Add("pen", 0x02FA, {0, 1, 0, 0, 0})
      .Add("select pen", 0x012D, {0})
      .Add("brush", 0x02FC, {0, 0x60E0, 0x20, 0})
      .Add("select brush", 0x012D, {1})
      .Add("rectangle", 0x041B, {91, 121, 30, 40})
      .Add("ellipse", 0x0418, {90, 120, 30, 40})
      .Add("round rect", 0x061C, {8, 10, 90, 120, 30, 40})
      .Add("arc", 0x0817, {0, 0, 120, 160, 90, 120, 30, 40})
      .Add("move", 0x0214, {10, 10})
      .Add("line", 0x0213, {110, 150})
      .Add("pixel", 0x041F, {0xFF, 0, 5, 5})
      .Add("polygon", 0x0324, {3, 10, 10, 80, 100, 150, 10})
      .Add("polyline", 0x0325, {3, 10, 10, 80, 100, 150, 10})
      .Add("polypolygon", 0x0538, {2, 3, 3, 10, 10, 80, 100, 150, 10, 20, 20, 40, 40, 20, 40})
      .Add("text", 0x0521, {3}, Bytes{'A', 'b', 'c', 0, 40, 0, 20, 0})
      .Add("ext text", 0x0A32, {40, 20, 2, 0x0004, 0, 0, 160, 120}, Bytes{'A', 'b'})
      .Add("plain ext text", 0x0A32, {60, 20, 2, 0}, Bytes{'A', 'b'})
      .Add("stretch dib", 0x0F43, {0x0020, 0x00CC, 0, 2, 2, 0, 0, 80, 100, 20, 10}, dib)
      .Add("dib bitblt", 0x0940, {0x0020, 0x00CC, 0, 0, 2, 2, 10, 10}, dib)
      .Add("patblt as dib bitblt", 0x0940, {0x0021, 0x00F0, 0, 0, 0, 120, 160, 0, 0})
      .Add("dib stretchblt", 0x0B41, {0x0020, 0x00CC, 2, 2, 0, 0, 40, 40, 10, 10}, dib)
      .Add("set dib", 0x0D33, {0, 2, 0, 0, 0, 2, 2, 10, 10}, dib)
      .Add("bitblt", 0x0922, {0x0020, 0x00CC, 0, 0, 2, 2, 10, 10}, Bitmap16())
      .Add("pattern brush", 0x0142, {5, 0}, mono)
      .Add("patblt", 0x061D, {0x0021, 0x00F0, 120, 160, 0, 0})
      .Add("save", 0x001E, {})
      .Add("restore", 0x0127, {-1})
      .Add("delete pen", 0x01F0, {0})
      .Add("palette", 0x00F7, {0x300, 2, 0, 0, 0, 0});
  return w;
}

// Only a window of its own: the loader's viewport is the thumbnail; a pen
// used by a polyline alone.
Wmf Windowed() {
  Wmf w;
  // With this one mapping record a change to the window has no viewport record to offset it, and
  // the pen's width can matter only through the polyline.
  w.Add("window", 0x020C, {120, 160})
      .Add("pen", 0x02FA, {0, 1, 0, 0, 0})
      .Add("select pen", 0x012D, {0})
      .Add("polyline", 0x0325, {3, 10, 10, 80, 100, 150, 10});
  return w;
}

TEST(MetafileCheck, AcceptsWellFormedPlaceableMetafiles) {
  EXPECT_TRUE(Intact(Records().Build()));
  EXPECT_TRUE(Intact(Windowed().Build()));
  EXPECT_TRUE(Intact(Wmf().Build()));
  // Without a window of its own the metafile draws in the frame's HIMETRIC
  // units: no 16-bit coordinate is far from the frame.
  EXPECT_TRUE(Intact(Wmf().Add("", 0x0418, {-32768, 32767, -32768, 32767}).Build()));
}

TEST(MetafileCheck, RefusesFaultyPlaceableMetafiles) {
  const Wmf records = Records(), windowed = Windowed();
  const auto put = [&](const std::string& name, size_t i, int32_t v) {
    return [=](Bytes& b) { Put16(b, records.Param(name, i), static_cast<uint16_t>(v)); };
  };
  const auto words = [&](const std::string& name, uint32_t v) {
    return [=](Bytes& b) { Put32(b, records.At(name), v); };
  };
  // A field of the bitmap that follows the parameters of NAME.
  const auto dib = [&](const std::string& name, size_t params, size_t field, uint32_t v) {
    // PARAMS is the number of 16-bit parameters before the bitmap, and FIELD a byte offset inside
    // it: 0 for the header's size, 4 for the width, 8 for the height. It has to match the record's
    // list above, as 11 does for the stretched bitmap.
    return [=](Bytes& b) { Put32(b, records.Param(name, params) + field, v); };
  };
  struct Row {
    const char* what;
    std::function<void(Bytes&)> spoil;
  };
  // Growth by one is often enough to overrun a record: the 8 x 8 pattern given a ninth row needs
  // 36 bytes where 32 are stored, and a 24-bit bitmap widened to 3 pixels needs rows of 12 bytes,
  // 24 in all against 16.
  const Row rows[] = {
      {"second record of no size", words("window", 0)},
      {"record of two words", words("pixel", 2)},
      {"record beyond the stated size", words("palette", 0x10000)},
      {"stated size short of the end record", [](Bytes& b) { Put32(b, 28, uint32_t((b.size() - 22) / 2 - 3)); }},
      {"polygon of more points than the record holds", put("polygon", 0, 4)},
      {"polygon of a negative count", put("polygon", 0, -1)},
      {"polyline of more points than the record holds", put("polyline", 0, 300)},
      {"polypolygon counting more points than it holds", put("polypolygon", 1, 4)},
      {"polypolygon of more polygons than the record holds", put("polypolygon", 0, 100)},
      {"text longer than the record", put("text", 0, 40)},
      {"text of a negative length", put("text", 0, -2)},
      {"ext text longer than the record", put("ext text", 2, 40)},
      {"ext text with a rectangle its record lacks", put("plain ext text", 3, 0x0004)},
      {"stretched bitmap taller than its record", dib("stretch dib", 11, 8, 3)},
      {"stretched bitmap's header of no known size", dib("stretch dib", 11, 0, 41)},
      {"stretched bitmap of no width", dib("stretch dib", 11, 4, 0)},
      {"dib bitblt's bitmap wider than its record", dib("dib bitblt", 8, 4, 3)},
      {"dib stretchblt's bitmap of 8 bits without its colours", [&](Bytes& b) { Put16(b, records.Param("dib stretchblt", 10) + 14, 8); }},
      {"set dib's scans more than its record holds", [&](Bytes& b) {
         // As with the enhanced record, the height grows along with the scans, so that only the
         // missing pixels are at odds.
         Put16(b, records.Param("set dib", 1), 3);
         Put32(b, records.Param("set dib", 9) + 8, 4);
       }},
      {"pattern brush bitmap taller than its record", dib("pattern brush", 2, 8, 9)},
      {"old bitmap taller than its record", put("bitblt", 10, 3)},
      {"old bitmap of 7 bits a pixel", [&](Bytes& b) { b[records.Param("bitblt", 12) + 1] = 7; }},
      {"selection beyond the object table", put("select brush", 0, 3)},
      {"deletion beyond the object table", put("delete pen", 0, 0xFFFF)},
      // Drawings far beyond the frame.
      {"ellipse coordinate far beyond the frame", put("ellipse", 1, 32000)},
      {"rectangle far above", put("rectangle", 2, -32000)},
      {"polygon point far beyond", put("polygon", 4, 32000)},
      {"line to far away", put("line", 0, -32000)},
      {"text far away", [&](Bytes& b) { Put16(b, records.Param("text", 3), 32000); }},
      {"bitmap destination far away", put("stretch dib", 10, 32000)},
      {"round rect of huge corners", put("round rect", 0, 32000)},
      {"the window shrunk: everything magnified", put("window", 1, 1)},
      {"the viewport blown up", put("viewport", 1, 32000)},
      {"pen 32000 units wide", put("pen", 1, 32000)},
  };
  for (const Row& r : rows) {
    Bytes b = records.Build();
    ASSERT_TRUE(Intact(b)) << r.what << ": the unspoilt file";
    r.spoil(b);
    EXPECT_FALSE(Intact(b)) << r.what;
  }
  // The window alone maps the metafile onto the frame.
  const Row windowedRows[] = {
      {"a window of one unit", [&](Bytes& b) { Put16(b, windowed.Param("window", 0), 1); Put16(b, windowed.Param("window", 1), 1); }},
      {"polyline's pen 32000 units wide", [&](Bytes& b) { Put16(b, windowed.Param("pen", 1), 32000); }},
  };
  // The same steps on the smaller file; its rows look up offsets in that builder, as the same
  // names lie elsewhere in the other.
  for (const Row& r : windowedRows) {
    Bytes b = windowed.Build();
    ASSERT_TRUE(Intact(b)) << r.what << ": the unspoilt file";
    r.spoil(b);
    EXPECT_FALSE(Intact(b)) << r.what;
  }
}

// A metafile many times larger than the head is walked to its last record,
// reading the file once.
TEST(MetafileCheck, LargeMetafilesAreWalkedToTheEnd) {
  Emf e;
  // Only the last record gets a name, as no other is spoilt. At 24 bytes each the file comes to
  // 108 + 30000 * 24 + 20 = 720128 bytes.
  for (int i = 0; i < 30000; ++i) e.Add(i == 29999 ? "last" : "", 42, {40, 30, 120, static_cast<uint32_t>(90 + i % 5)});
  const Bytes good = e.Build();
  // Makes sure that the file is far longer than the head; otherwise the reader would hardly be
  // used and the limits below would prove little.
  ASSERT_GT(good.size(), 10 * quorvel::kPictureHeadBytes);
  qvtest::MemoryReader rest(good);
  EXPECT_TRUE(quorvel::PictureFileIsIntact(good.data(), quorvel::kPictureHeadBytes, good.size(), rest));
  // More bytes than the file has would mean that some part was read twice.
  EXPECT_LE(rest.bytesRead, good.size());
  // 720128 / 32768 allows 21 calls, so reading record by record, with 30000 of them, would fail
  // here.
  EXPECT_LE(rest.calls, good.size() / (32 * 1024));

  struct Row {
    const char* what;
    std::function<void(Bytes&)> spoil;
  };
  // Every change sits in the last records, so a walk that stopped early would accept these files.
  const Row rows[] = {
      {"last ellipse of size 0", [&](Bytes& b) { Put32(b, e.At("last") + 4, 0); }},
      {"last ellipse far away", [&](Bytes& b) { Put32(b, e.Field("last", 0), 0x76000064); }},
      {"end record missing", [](Bytes& b) { Put32(b, b.size() - 20, 18); }},
  };
  for (const Row& r : rows) {
    Bytes b = good;
    r.spoil(b);
    EXPECT_FALSE(Intact(b)) << r.what;
  }
}

}  // namespace
