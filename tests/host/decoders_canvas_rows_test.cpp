// Where a first frame lands on its canvas, interlaced GIF rows put back in
// place, and palette rows turned into premultiplied pixels.
#include "decoders/CanvasRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using quorvel::CanvasSize;
using quorvel::FrameRect;

testing::AssertionResult SameRect(const FrameRect& seen, const FrameRect& want) {
  if (seen.left == want.left && seen.top == want.top && seen.width == want.width && seen.height == want.height)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "{" << seen.left << ", " << seen.top << ", " << seen.width << ", "
                                     << seen.height << "}, want {" << want.left << ", " << want.top << ", "
                                     << want.width << ", " << want.height << "}";
}

TEST(CanvasRows, CanvasIsTheDeclaredSizeOrTheFramesExtent) {
  struct Case {
    int declaredW, declaredH;
    FrameRect frame;
    CanvasSize want;
  } cases[] = {
      {64, 48, {30, 20, 20, 10}, {64, 48}},  // as declared, frame inside
      {64, 48, {60, 40, 20, 10}, {64, 48}},  // as declared, frame reaching out of it
      {0, 0, {30, 20, 20, 10}, {50, 30}},    // none declared: up to the frame's far edges
      {64, 0, {0, 0, 20, 10}, {20, 10}},     // half declared counts as none
      {0, 0, {0, 0, 0, 0}, {1, 1}},
  };
  for (const Case& c : cases) {
    const CanvasSize got = quorvel::CanvasFor(c.declaredW, c.declaredH, c.frame);
    EXPECT_EQ(got.width, c.want.width) << c.declaredW << "x" << c.declaredH;
    EXPECT_EQ(got.height, c.want.height) << c.declaredW << "x" << c.declaredH;
  }
}

TEST(CanvasRows, FrameIsClippedToTheCanvas) {
  struct Case {
    FrameRect frame;
    CanvasSize canvas;
    FrameRect want;
  } cases[] = {
      {{30, 20, 20, 10}, {64, 48}, {30, 20, 20, 10}},
      {{0, 0, 64, 48}, {64, 48}, {0, 0, 64, 48}},
      {{60, 40, 20, 10}, {64, 48}, {60, 40, 4, 8}},
      {{-5, -6, 20, 10}, {64, 48}, {0, 0, 15, 4}},
      {{64, 0, 20, 10}, {64, 48}, {0, 0, 0, 0}},   // just right of it
      {{0, 48, 20, 10}, {64, 48}, {0, 0, 0, 0}},   // just below it
      {{65000, 65000, 65535, 65535}, {65535, 65535}, {65000, 65000, 535, 535}},
      {{0x7FFFFFF0, 0, 0x7FFFFFF0, 10}, {64, 48}, {0, 0, 0, 0}},  // no overflow past int
  };
  for (const Case& c : cases)
    EXPECT_TRUE(SameRect(quorvel::ClipToCanvas(c.frame, c.canvas), c.want));
}

// The four passes by hand for 10 rows, and for every height up to 40 each
// stored row maps to a distinct frame row, all of them used, in pass order.
TEST(CanvasRows, InterlacedRowsComeBackInPlace) {
  const int ten[] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(quorvel::InterlacedRow(i, 10), ten[i]) << i;
  EXPECT_EQ(quorvel::InterlacedRow(10, 10), -1);
  for (int height = 1; height <= 40; ++height) {
    std::vector<int> seen(size_t(height), 0);
    int lastPassStep = 8;
    for (int i = 0; i < height; ++i) {
      const int row = quorvel::InterlacedRow(i, height);
      ASSERT_GE(row, 0) << height;
      ASSERT_LT(row, height) << height;
      ++seen[size_t(row)];
      // Passes 1 and 2 hold multiples of 8 (and 4 more), pass 3 rows 2 mod 4, pass 4 odd rows.
      const int step = row % 8 == 0 || row % 8 == 4 ? 8 : row % 4 == 2 ? 4 : 2;
      EXPECT_LE(step, lastPassStep) << "height " << height << ": row " << row << " out of pass order";
      lastPassStep = step;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), height) << height;
    EXPECT_EQ(quorvel::InterlacedRow(height, height), -1);
  }
}

TEST(CanvasRows, PaletteIndicesBecomePremultipliedPixels) {
  const uint8_t palette[] = {200, 30, 40, 0, 128, 255, 10, 20, 30};  // three colours, red green blue each
  struct Case {
    const char* what;
    int transparent;
    uint8_t index;
    uint8_t want[4];  // blue, green, red, alpha
  } cases[] = {
      {"first colour", -1, 0, {40, 30, 200, 255}},
      {"second colour", -1, 1, {255, 128, 0, 255}},
      {"last colour", -1, 2, {30, 20, 10, 255}},
      {"transparent index", 1, 1, {0, 0, 0, 0}},
      {"other index beside a transparent one", 1, 2, {30, 20, 10, 255}},
      {"beyond the palette", -1, 3, {0, 0, 0, 255}},
      {"beyond the palette and transparent", 200, 200, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const uint8_t indices[] = {c.index, c.index};
    uint8_t out[8];
    std::fill(out, out + 8, uint8_t(0xEE));
    quorvel::PaletteRowToPbgra(indices, 2, palette, 3, c.transparent, out);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(out[k], c.want[k % 4]) << c.what << ", byte " << k;
  }
}

}  // namespace
