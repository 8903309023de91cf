// The choice of the decoder's DCT scale for a wanted (fitted) size.
#include "decoders/DctScale.h"

#include <gtest/gtest.h>

#include <climits>

TEST(DctScale, SmallestScaleNotBelowTheWantedSize) {
  struct Case {
    int w, h, wantW, wantH, denom;
  } cases[] = {
      {4000, 3000, 200, 150, 8},   // 500 x 375
      {6000, 4000, 200, 133, 8},
      {1600, 1200, 200, 150, 8},   // exactly 200 x 150
      {1599, 1199, 200, 150, 8},   // rounds up to 200 x 150
      {1592, 1192, 200, 150, 4},   // 1/8 would give 199
      {800, 600, 200, 150, 4},
      {797, 600, 200, 150, 4},     // rounds up to 200
      {796, 600, 200, 150, 2},     // 1/4 gives 199
      {400, 300, 200, 150, 2},
      {399, 299, 200, 150, 2},
      {398, 300, 200, 150, 1},     // 1/2 gives 199
      {200, 150, 200, 150, 1},
      {100, 75, 200, 150, 1},      // enlargement
      {3000, 4000, 150, 200, 8},   // portrait
      {1600, 800, 200, 150, 4},    // the height decides
      {800, 1600, 150, 200, 4},    // and the width decides
      {65535, 65535, 200, 200, 8},
      {INT_MAX, INT_MAX, 200, 200, 8},
      {0, 3000, 200, 150, 1},
      {4000, -1, 200, 150, 1},
      {4000, 3000, 0, 150, 1},
      {4000, 3000, 200, -5, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseDctScaleDenom(c.w, c.h, c.wantW, c.wantH), c.denom)
        << c.w << " x " << c.h << " for " << c.wantW << " x " << c.wantH;
  }
}

// Whatever the sizes, the chosen scale's output covers the wanted size (when the
// picture does) and the next smaller scale would not.
TEST(DctScale, ChoiceIsTightOverARange) {
  for (int w = 1; w <= 2100; w += 7) {
    const int h = w * 3 / 4 + 1;
    const int wantW = 200, wantH = 150;
    const int d = ChooseDctScaleDenom(w, h, wantW, wantH);
    ASSERT_TRUE(d == 1 || d == 2 || d == 4 || d == 8) << w;
    if (d > 1) {
      EXPECT_GE(DctScaledSize(w, d), wantW) << w;
      EXPECT_GE(DctScaledSize(h, d), wantH) << w;
    }
    if (d < 8) {
      EXPECT_TRUE(DctScaledSize(w, d * 2) < wantW || DctScaledSize(h, d * 2) < wantH) << w;
    }
  }
}

TEST(DctScale, ScaledSizeRoundsUpWithoutOverflow) {
  EXPECT_EQ(DctScaledSize(4000, 8), 500);
  EXPECT_EQ(DctScaledSize(4001, 8), 501);
  EXPECT_EQ(DctScaledSize(1, 8), 1);
  EXPECT_EQ(DctScaledSize(INT_MAX, 8), int((INT_MAX / 8LL) + 1));
  EXPECT_EQ(DctScaledSize(INT_MAX, 1), INT_MAX);
}
