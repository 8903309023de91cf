// What a reducer holds stays within what it says it holds, so the decoders'
// budget checks made before they create one are true.
#include "decoders/AreaReducer.h"
#include "decoders/LanczosReducer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "AllocationCounter.h"

namespace {

TEST(AreaReducerMemory, NeverHoldsMoreThanItsWorkingBytes) {
  struct Case { int iw, ih, ow, oh, c; };
  const Case cases[] = {{6000, 40, 200, 133, 4}, {6000, 40, 200, 133, 3}, {640, 480, 200, 150, 4},
                        {64, 48, 200, 150, 4},   {1, 3000, 1, 200, 3},    {3000, 1, 200, 1, 4},
                        {333, 333, 333, 333, 1}, {17, 13, 5, 4, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.iw << "x" << k.ih << " -> " << k.ow << "x" << k.oh << " x" << k.c);
    const std::vector<uint8_t> row(size_t(k.iw) * k.c, 200);
    const uint64_t claimed = CAreaReducer::WorkingBytes(k.iw, k.ih, k.ow, k.oh, k.c);
    qvtest::PeakBytes peak;
    {
      CAreaReducer reducer(k.iw, k.ih, k.ow, k.oh, k.c);
      for (int y = 0; y < k.ih; ++y) reducer.AddRow(row.data());
      EXPECT_EQ(reducer.RowsAdded(), k.ih);
    }
    EXPECT_GT(peak.Above(), 0u);
    EXPECT_LE(peak.Above(), claimed);
    // and not far above it either: the claim is what decides whether a picture is shown
    EXPECT_LE(claimed, 2 * peak.Above() + 4096);
  }
}

TEST(LanczosReducerMemory, NeverHoldsMoreThanItsWorkingBytes) {
  struct Case { int iw, ih, ow, oh, c; };
  const Case cases[] = {{6000, 1200, 200, 133, 4}, {6000, 600, 200, 133, 3}, {1632, 1224, 200, 150, 4},
                        {450, 300, 200, 133, 3},   {64, 48, 200, 150, 4},   {3000, 1, 200, 1, 4},
                        {1, 3000, 1, 200, 3},      {17, 13, 5, 4, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.iw << "x" << k.ih << " -> " << k.ow << "x" << k.oh << " x" << k.c);
    const std::vector<uint8_t> row(size_t(k.iw) * k.c, 200);
    const uint64_t claimed = CLanczosReducer::WorkingBytes(k.iw, k.ih, k.ow, k.oh, k.c);
    qvtest::PeakBytes peak;
    {
      CLanczosReducer reducer(k.iw, k.ih, k.ow, k.oh, k.c);
      for (int y = 0; y < k.ih; ++y) reducer.AddRow(row.data());
    }
    EXPECT_GT(peak.Above(), 0u);
    EXPECT_LE(peak.Above(), claimed);
    EXPECT_LE(claimed, 2 * peak.Above() + 16384);
  }
  EXPECT_LT(CLanczosReducer::WorkingBytes(6000, 4000, 200, 133, 4), uint64_t{1} << 20);
}

TEST(AreaReducerMemory, WhatTheSizesCost) {
  // Overflowing products saturate; a 2 GB-wide input never fits a budget.
  EXPECT_EQ(CAreaReducer::WorkingBytes(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 4), ~uint64_t{0});
  EXPECT_GT(CAreaReducer::WorkingBytes(0x7FFFFFFF, 1, 200, 1, 4), uint64_t{1} << 33);
  // A 24-megapixel picture to a menu-sized thumbnail holds well under a megabyte:
  // two rows of the input's width and the result, not a float for every output pixel.
  EXPECT_LT(CAreaReducer::WorkingBytes(6000, 4000, 200, 133, 4), uint64_t{1} << 20);
}

}  // namespace
