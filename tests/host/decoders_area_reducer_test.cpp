// The smooth reduction against sums worked out by hand and against a plain
// reference over many sizes.
#include "decoders/AreaReducer.h"

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "decoders/DecodeBudget.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> Reduce(const std::vector<uint8_t>& in, int iw, int ih, int ow, int oh, int c) {
  CAreaReducer r(iw, ih, ow, oh, c);
  for (int y = 0; y < ih; ++y) r.AddRow(&in[size_t(y) * iw * c]);
  return r.Result();
}

// The mean over the exact area each output pixel covers, computed directly.
double ReferencePixel(const std::vector<uint8_t>& in, int iw, int ih, int ow, int oh, int c, int x, int y, int k) {
  const double sx = double(iw) / ow, sy = double(ih) / oh;
  double sum = 0;
  for (int j = int(y * sy); j < std::min(ih, int(std::ceil((y + 1) * sy)) + 1); ++j) {
    const double oy = std::max(0.0, std::min((y + 1) * sy, j + 1.0) - std::max(y * sy, double(j)));
    if (oy <= 0) continue;
    for (int i = int(x * sx); i < std::min(iw, int(std::ceil((x + 1) * sx)) + 1); ++i) {
      const double ox = std::max(0.0, std::min((x + 1) * sx, i + 1.0) - std::max(x * sx, double(i)));
      sum += ox * oy * in[(size_t(j) * iw + i) * c + k];
    }
  }
  return sum / (sx * sy);
}

TEST(AreaReducer, HandWorkedCases) {
  // 2 x 2 to 1 x 1: the mean.
  EXPECT_EQ(Reduce({0, 100, 200, 40}, 2, 2, 1, 1, 1), (std::vector<uint8_t>{85}));
  // 3 x 1 to 2 x 1: [a + b/2, b/2 + c] * 2/3.
  EXPECT_EQ(Reduce({30, 60, 90}, 3, 1, 2, 1, 1), (std::vector<uint8_t>{40, 80}));
  // Channels stay apart.
  EXPECT_EQ(Reduce({10, 200, 30, 200, 50, 10, 70, 10}, 2, 2, 1, 1, 2), (std::vector<uint8_t>{40, 105}));
  // Same size: unchanged.
  EXPECT_EQ(Reduce({1, 2, 3, 4, 5, 6}, 3, 2, 3, 2, 1), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  // Enlarged 1 x 1 to 2 x 2: the one pixel everywhere.
  EXPECT_EQ(Reduce({77}, 1, 1, 2, 2, 1), (std::vector<uint8_t>{77, 77, 77, 77}));
}

TEST(AreaReducer, MatchesTheExactAreaMeanOverManySizes) {
  struct Case {
    int iw, ih, ow, oh;
  } cases[] = {{750, 500, 200, 133}, {401, 299, 200, 150}, {17, 13, 5, 4}, {200, 150, 200, 150},
               {9, 7, 9, 2},         {7, 9, 2, 9},         {50, 40, 80, 70}, {1, 30, 1, 7}, {640, 1, 33, 1},
               // Enlarged many times over: one input row reaches many output rows.
               {3, 2, 200, 150},     {1, 1, 7, 5},         {2, 3, 9, 250},   {5, 7, 5, 64}};
  for (const Case& c : cases) {
    std::vector<uint8_t> in(size_t(c.iw) * c.ih * 3);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t((i * 7919u + (i / 3) * 31u) % 251u);
    const std::vector<uint8_t> out = Reduce(in, c.iw, c.ih, c.ow, c.oh, 3);
    ASSERT_EQ(out.size(), size_t(c.ow) * c.oh * 3);
    int worst = 0;
    for (int y = 0; y < c.oh; ++y)
      for (int x = 0; x < c.ow; ++x)
        for (int k = 0; k < 3; ++k) {
          const double want = ReferencePixel(in, c.iw, c.ih, c.ow, c.oh, 3, x, y, k);
          worst = std::max(worst, int(std::lround(std::fabs(want - out[(size_t(y) * c.ow + x) * 3 + k]))));
        }
    EXPECT_LE(worst, 1) << c.iw << "x" << c.ih << " -> " << c.ow << "x" << c.oh;
  }
}

TEST(AreaReducer, RowsBeyondTheLastAreIgnoredAndMissingRowsStayBlack) {
  CAreaReducer r(2, 2, 1, 2, 1);
  const uint8_t a[] = {100, 200}, b[] = {50, 50};
  r.AddRow(a);
  EXPECT_EQ(r.Result(), (std::vector<uint8_t>{150, 0}));
  r.AddRow(b);
  r.AddRow(a);  // a third row of a two-row picture
  EXPECT_EQ(r.RowsAdded(), 2);
  EXPECT_EQ(r.Result(), (std::vector<uint8_t>{150, 50}));
}

// What MemoryBytes promises is what a reducer takes from the heap, from its
// construction to its result, and not much more; the result is held as bytes,
// not as sums for every output pixel.
TEST(AreaReducer, MemoryBytesCoversWhatItAllocates) {
  struct Case {
    int iw, ih, ow, oh, c;
  } cases[] = {{6000, 40, 200, 3, 4},  {750, 500, 200, 133, 4}, {100, 75, 1200, 900, 4}, {65500, 2, 200, 1, 4},
               {1, 1, 1, 1, 1},        {3, 2, 200, 150, 3},     {2000, 1500, 2000, 1500, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.iw << "x" << c.ih << " -> " << c.ow << "x" << c.oh << " x" << c.c);
    const std::vector<uint8_t> row(size_t(c.iw) * c.c, 99);
    const unsigned long long before = qvtest::LiveBytes();
    qvtest::ResetPeakBytes();
    {
      CAreaReducer r(c.iw, c.ih, c.ow, c.oh, c.c);
      for (int y = 0; y < c.ih; ++y) r.AddRow(row.data());
      EXPECT_EQ(r.Result()[0], 99);
    }
    const unsigned long long used = qvtest::PeakBytes() - before;
    const uint64_t promised = CAreaReducer::MemoryBytes(c.iw, c.ih, c.ow, c.oh, c.c);
    EXPECT_LE(used, promised);
    EXPECT_LE(promised, used + used / 8 + 1024) << "used " << used;
    const uint64_t resultBytes = uint64_t(c.ow) * c.oh * c.c;
    if (resultBytes > 1000000) {
      EXPECT_LT(promised, resultBytes * 2);
    }
  }
}

TEST(AreaReducer, MemoryBytesOfAbsurdSizesNeverFits) {
  const int kMax = 0x7FFFFFFF;
  EXPECT_FALSE(quorvel::FitsDecodeBudget({CAreaReducer::MemoryBytes(kMax, kMax, kMax, kMax, 4)}));
  EXPECT_FALSE(quorvel::FitsDecodeBudget({CAreaReducer::MemoryBytes(100000000, 1000000, 200, 2, 4)}));
  EXPECT_FALSE(quorvel::FitsDecodeBudget({CAreaReducer::MemoryBytes(200, 2, 100000, 100000, 4)}));
  EXPECT_TRUE(quorvel::FitsDecodeBudget({CAreaReducer::MemoryBytes(6000, 4000, 200, 133, 4)}));
}

// Rows of zeros added by count give what adding them one by one gives, in any
// mix with real rows, and never count past the last row.
TEST(AreaReducer, ZeroRowsByCountEqualZeroRowsOneByOne) {
  struct Case {
    int iw, ih, ow, oh;
    std::vector<int> zeroRuns;  // before, between and after the real rows
  } cases[] = {{30, 20, 7, 5, {3, 0, 4}},  {30, 20, 7, 5, {0, 10, 0}}, {9, 12, 9, 12, {5, 2, 1}},
               {40, 9, 13, 20, {2, 2, 2}}, {8, 8, 3, 3, {8, 0, 0}},  {8, 8, 3, 3, {0, 0, 30}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.iw << "x" << c.ih << " -> " << c.ow << "x" << c.oh);
    std::vector<uint8_t> real(size_t(c.iw) * 4), zero(size_t(c.iw) * 4, 0);
    for (size_t i = 0; i < real.size(); ++i) real[i] = uint8_t(40 + (i * 37) % 200);
    CAreaReducer byCount(c.iw, c.ih, c.ow, c.oh, 4), oneByOne(c.iw, c.ih, c.ow, c.oh, 4);
    for (size_t run = 0; run < c.zeroRuns.size(); ++run) {
      byCount.AddZeroRows(c.zeroRuns[run]);
      for (int i = 0; i < c.zeroRuns[run]; ++i) oneByOne.AddRow(zero.data());
      if (run + 1 < c.zeroRuns.size()) {  // two real rows after every run but the last
        for (int i = 0; i < 2; ++i) {
          byCount.AddRow(real.data());
          oneByOne.AddRow(real.data());
        }
      }
    }
    EXPECT_EQ(byCount.RowsAdded(), oneByOne.RowsAdded());
    EXPECT_LE(byCount.RowsAdded(), c.ih);
    EXPECT_EQ(byCount.Result(), oneByOne.Result());
  }
  CAreaReducer r(4, 4, 2, 2, 1);
  r.AddZeroRows(-3);
  EXPECT_EQ(r.RowsAdded(), 0);
}

}  // namespace
