// What a reducer holds stays within what it says it holds, so the decoders'
// budget checks made before they create one are true.
#include "decoders/AreaReducer.h"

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

TEST(AreaReducerMemory, SizesWhoseProductOverflowsNeverFit) {
  EXPECT_EQ(CAreaReducer::WorkingBytes(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 4), ~uint64_t{0});
  EXPECT_LT(CAreaReducer::WorkingBytes(0x7FFFFFFF, 0x7FFFFFFF, 200, 200, 4), uint64_t{1} << 35);
}

}  // namespace
