#include <gtest/gtest.h>

#include "decoders/DecodeBudget.h"

using quorvel::BufferBytes;
using quorvel::FitsDecodeBudget;
using quorvel::SumBytes;
using quorvel::kDecodeBudgetBytes;

// Sizes claimed by a file are multiplied before they are checked: a product
// that wraps must not come out small.
TEST(DecodeBudget, BuffersAddUpAndOverflowNeverFits) {
  constexpr uint64_t kMax = ~uint64_t{0};
  EXPECT_EQ(BufferBytes(0, 4), 0u);
  EXPECT_EQ(BufferBytes(4, 0), 0u);
  EXPECT_EQ(BufferBytes(200 * 150, 4), 120000u);
  EXPECT_EQ(BufferBytes(uint64_t{1} << 62, 8), kMax);          // wraps to 0 unsaturated
  EXPECT_EQ(BufferBytes(0x7FFFFFFF, 0x7FFFFFFF), 0x3FFFFFFF00000001u);

  EXPECT_EQ(SumBytes({}), 0u);
  EXPECT_EQ(SumBytes({1, 2, 3}), 6u);
  EXPECT_EQ(SumBytes({kMax - 1, 1}), kMax);
  EXPECT_EQ(SumBytes({kMax - 1, 2, 5}), kMax);                 // wraps to 6 unsaturated

  EXPECT_TRUE(FitsDecodeBudget({}));
  EXPECT_TRUE(FitsDecodeBudget({kDecodeBudgetBytes}));
  EXPECT_TRUE(FitsDecodeBudget({kDecodeBudgetBytes / 2, kDecodeBudgetBytes / 2}));
  EXPECT_FALSE(FitsDecodeBudget({kDecodeBudgetBytes / 2, kDecodeBudgetBytes / 2 + 1}));
  EXPECT_FALSE(FitsDecodeBudget({kDecodeBudgetBytes + 1}));
  // A saturated product fails wherever it stands.
  EXPECT_FALSE(FitsDecodeBudget({kMax, 2}));
  EXPECT_FALSE(FitsDecodeBudget({1, kMax}));
}
