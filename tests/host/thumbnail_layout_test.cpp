#include "thumbnail/ThumbnailLayout.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace quorvel {
std::ostream& operator<<(std::ostream& os, const Extent& e) { return os << e.cx << " x " << e.cy; }
std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "(" << b.left << "," << b.top << ")-(" << b.right << "," << b.bottom << ")";
}
}  // namespace quorvel

namespace {
using namespace quorvel;

TEST(NaturalSize, RoundsHimetricToScreenPixels) {
  struct Row { int32_t hmW, hmH, dpiX, dpiY; Extent expected; };
  const Row rows[] = {
      {16933, 12700, 96, 96, {640, 480}},    // what the loader reports for a 640 x 480 JPEG
      {1693, 1270, 96, 96, {64, 48}},
      {2540, 2540, 96, 120, {96, 120}},      // one inch each way
      {13, 14, 96, 96, {0, 1}},              // 0.49 px truncates to 0, 0.53 px rounds to 1
      {0, 0, 96, 96, {0, 0}},
      {-2540, 2540, 96, 96, {-95, 96}},      // truncation toward zero, not flooring
      {std::numeric_limits<int32_t>::max(), 1, 96, 96, {81164736, 0}},  // no 32-bit overflow
  };
  for (const Row& r : rows)
    EXPECT_EQ(NaturalSize(r.hmW, r.hmH, r.dpiX, r.dpiY), r.expected)
        << r.hmW << " x " << r.hmH << " at " << r.dpiX << "/" << r.dpiY;
}

TEST(FitPicture, FollowsTheLimits) {
  struct Row { Extent natural; int32_t xmax, ymax; bool expand; Extent expected; };
  const Row rows[] = {
      {{400, 100}, 200, 200, false, {200, 50}},
      {{400, 100}, 200, 200, true, {200, 50}},
      {{300, 200}, 200, 200, false, {200, 133}},
      {{300, 200}, 200, 200, true, {200, 133}},
      {{100, 400}, 200, 200, false, {50, 200}},
      {{100, 400}, 200, 200, true, {50, 200}},   // via 200 x 800
      {{50, 100}, 200, 200, false, {50, 100}},
      {{50, 100}, 200, 200, true, {100, 200}},   // via 200 x 400
      {{200, 150}, 200, 200, false, {200, 150}},
      {{200, 150}, 200, 200, true, {200, 150}},
      // No limit on either side: the natural size, whatever expand says.
      {{1024, 768}, 0, 0, true, {1024, 768}},
      {{50, 100}, 0, 0, true, {50, 100}},
      // Only the width limited; only the height limited (it never enlarges).
      {{1024, 768}, 100, 0, false, {100, 75}},
      {{1024, 768}, 0, 100, true, {133, 100}},
      {{50, 40}, 0, 100, true, {50, 40}},
      // The product truncates toward zero; the ratio is not rounded first.
      {{3, 1000}, 200, 0, true, {200, 66666}},
      {{999, 1000}, 0, 333, false, {332, 333}},
      // Negative limits act as no limit.
      {{300, 200}, -5, -1, true, {300, 200}},
      {{300, 200}, -5, 100, true, {150, 100}},
      // A side of 0 pixels is left alone instead of divided by.
      {{0, 50}, 200, 200, true, {0, 50}},
      {{0, 500}, 200, 200, true, {0, 200}},
      {{40, 0}, 200, 200, true, {200, 0}},
      {{0, 0}, 200, 200, true, {0, 0}},
      // A side never shrinks to nothing: a strip stays at least a pixel thin.
      {{65500, 16}, 200, 200, true, {200, 1}},
      {{16, 65500}, 200, 200, true, {1, 200}},   // via 200 x 818750
      {{16, 65500}, 200, 200, false, {1, 200}},
      {{100000, 1}, 0, 100, true, {100000, 1}},  // never brought down: left as it is
      {{300, 2}, 100, 0, false, {100, 1}},       // 0.67 would truncate to 0
      {{3, 300}, 0, 100, false, {1, 100}},
      // Saturates instead of overflowing.
      {{1, 100000000}, 200, 0, true, {200, std::numeric_limits<int32_t>::max()}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(FitPicture(r.natural, {r.xmax, r.ymax, r.expand}), r.expected)
        << r.natural << " xmax " << r.xmax << " ymax " << r.ymax << " expand " << r.expand;
}

TEST(LayOutThumbnail, WithoutCaptionsIsExactlyThePicture) {
  const ThumbnailLayout l = LayOutThumbnail({200, 133}, false, {500, 20}, {300, 25});
  EXPECT_EQ(l.width, 200);
  EXPECT_EQ(l.height, 133);
  EXPECT_EQ(l.captionHeight, 0);
  EXPECT_EQ(l.margin, 0);
  EXPECT_EQ(l.picture, (Box{0, 0, 200, 133}));
  EXPECT_EQ(l.nameBand, (Box{0, 0, 200, 0}));
  EXPECT_EQ(l.infoBand, (Box{0, 133, 200, 133}));
}

TEST(LayOutThumbnail, PlacesBandsAndPicture) {
  struct Row {
    Extent fitted, name, info;
    int32_t width, height, captionHeight, margin;
    Box nameBand, picture, infoBand;
  };
  const Row rows[] = {
      // Captions narrower than the picture: its width, picture at x = 0.
      {{200, 133}, {80, 16}, {150, 18}, 200, 169, 18, 0,
       {0, 0, 200, 18}, {0, 18, 200, 151}, {0, 151, 200, 169}},
      // A name wider than the picture: margin 45, the picture at 45 / 2 = 22.
      {{100, 50}, {145, 16}, {120, 16}, 145, 82, 16, 45,
       {0, 0, 145, 16}, {22, 16, 122, 66}, {0, 66, 145, 82}},
      // The information caption the widest and the tallest.
      {{50, 100}, {60, 12}, {131, 17}, 131, 134, 17, 81,
       {0, 0, 131, 17}, {40, 17, 90, 117}, {0, 117, 131, 134}},
      // Captions exactly as wide as the picture: no margin.
      {{120, 40}, {120, 10}, {90, 10}, 120, 60, 10, 0,
       {0, 0, 120, 10}, {0, 10, 120, 50}, {0, 50, 120, 60}},
  };
  for (const Row& r : rows) {
    const ThumbnailLayout l = LayOutThumbnail(r.fitted, true, r.name, r.info);
    SCOPED_TRACE(testing::Message() << "fitted " << r.fitted << " name " << r.name << " info " << r.info);
    EXPECT_EQ(l.width, r.width);
    EXPECT_EQ(l.height, r.height);
    EXPECT_EQ(l.captionHeight, r.captionHeight);
    EXPECT_EQ(l.margin, r.margin);
    EXPECT_EQ(l.nameBand, r.nameBand);
    EXPECT_EQ(l.picture, r.picture);
    EXPECT_EQ(l.infoBand, r.infoBand);
  }
}

TEST(WholePictureSource, StartsOnTheTopRowAndRunsDown) {
  const RenderSource s = WholePictureSource(16933, 12700);
  EXPECT_EQ(s.x, 0);
  EXPECT_EQ(s.y, 12699);
  EXPECT_EQ(s.cx, 16933);
  EXPECT_EQ(s.cy, -12700);
}

}  // namespace
