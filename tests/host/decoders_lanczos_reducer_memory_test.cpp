// What the PNG decoder's reducer holds stays within what it says it holds, so
// the budget check made before creating one is true.
#include "decoders/LanczosReducer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "AllocationCounter.h"

namespace {

TEST(LanczosReducerMemory, NeverHoldsMoreThanItsWorkingBytes) {
  struct Case { int iw, ih, ow, oh, c; };
  const Case cases[] = {{6000, 1200, 200, 133, 4}, {6000, 600, 200, 133, 3}, {1632, 1224, 200, 150, 4},
                        {450, 300, 200, 133, 3},   {64, 48, 200, 150, 4},   {3000, 1, 200, 1, 4},
                        {1, 3000, 1, 200, 3},      {17, 13, 5, 4, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.iw << "x" << k.ih << " -> " << k.ow << "x" << k.oh << " x" << k.c);
    const std::vector<uint8_t> row(size_t(k.iw) * k.c, 200);
    const uint64_t claimed = CLanczosReducer::WorkingBytes(k.iw, k.ih, k.ow, k.oh, k.c);
    const unsigned long long before = qvtest::LiveBytes();
    qvtest::ResetPeakBytes();
    {
      CLanczosReducer reducer(k.iw, k.ih, k.ow, k.oh, k.c);
      for (int y = 0; y < k.ih; ++y) reducer.AddRow(row.data());
    }
    const unsigned long long used = qvtest::PeakBytes() - before;
    EXPECT_GT(used, 0u);
    EXPECT_LE(used, claimed);
    EXPECT_LE(claimed, 2 * used + 16384);
  }
  EXPECT_LT(CLanczosReducer::WorkingBytes(6000, 4000, 200, 133, 4), uint64_t{1} << 20);
}

TEST(LanczosReducerMemory, WhatTheSizesCost) {
  // Overflowing products saturate; a 2 GB-wide input never fits a budget.
  EXPECT_EQ(CLanczosReducer::WorkingBytes(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 4), ~uint64_t{0});
  EXPECT_GT(CLanczosReducer::WorkingBytes(0x7FFFFFFF, 1, 200, 1, 4), uint64_t{1} << 33);
}

}  // namespace
