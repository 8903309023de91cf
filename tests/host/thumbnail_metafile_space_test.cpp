/*
 * Checks how a metafile's drawing state turns logical coordinates into device units, and whether
 * points, lengths and pens then stay inside a limited area around the frame. Each test starts from
 * the same small space, applies mapping, transform, save or pen calls, and asks yes-or-no
 * questions of the result. Since no mapped coordinate can be read directly, the mapping table
 * measures it by searching for the distance at which the answer turns to no.
 */
#include "thumbnail/MetafileSpace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {
using quorvel::MetafileSpace;

// A frame of 100 x 100 device units at the origin reaches 64 frames beyond
// each side: device x and y in [-6400, 6500]. 4 device units a millimetre.
MetafileSpace Space() { return MetafileSpace(0, 0, 100, 100, 4, 4); }

// How far along +x (or +y) a logical point still lands inside the reach,
// found by bisection, to 0.01.
double ReachAlong(const MetafileSpace& s, bool y) {
  // Halving keeps lo inside the reach and takes hi to be outside. From 1e12 the gap falls below
  // 0.001 after 50 steps, so the limit of 200 is just a backstop.
  double lo = 0, hi = 1e12;
  // NaN fails every EXPECT_NEAR, so a space that loses its own origin cannot pass as a reach of 0.
  if (!s.Reaches(0, 0)) return std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < 200 && hi - lo > 0.001; ++i) {
    const double mid = (lo + hi) / 2;
    (y ? s.Reaches(0, mid) : s.Reaches(mid, 0)) ? lo = mid : hi = mid;
  }
  return std::round(lo * 100) / 100;
}

TEST(MetafileSpace, MapsLikeThePlayer) {
  struct Row {
    const char* what;
    std::function<void(MetafileSpace&)> map;
    double reachX, reachY;  // logical distance from the origin along +x, +y
  };
  // Expected values solve the mapping for the device edge. With window origin (500, -500), x - 500
  // = 6500 gives 7000 and y + 500 = 6500 gives 6000. Where y is flipped the edge is -6400: at
  // scale 2 that gives 3200.
  const Row rows[] = {
      {"MM_TEXT: logical units are device units", [](MetafileSpace&) {}, 6500, 6500},
      {"extents are ignored in MM_TEXT",
       [](MetafileSpace& s) { s.SetWindowExt(1, 1); s.SetViewportExt(1000, 1000); }, 6500, 6500},
      {"window origin", [](MetafileSpace& s) { s.SetWindowOrg(500, -500); }, 7000, 6000},
      {"viewport origin", [](MetafileSpace& s) { s.SetViewportOrg(500, -500); }, 6000, 7000},
      {"offsets add to the origins",
       [](MetafileSpace& s) { s.SetWindowOrg(100, 0); s.OffsetWindowOrg(400, 0); s.OffsetViewportOrg(0, 250); },
       7000, 6250},
      // MM_HIMETRIC at 4 device units a millimetre: 100 logical units are 4
      // device units; y grows upwards, so +y leaves the frame at -6400.
      {"MM_HIMETRIC", [](MetafileSpace& s) { s.SetMapMode(3); }, 162500, 160000},
      {"MM_TWIPS", [](MetafileSpace& s) { s.SetMapMode(6); }, 6500 * 1440 / 25.4 / 4, 6400 * 1440 / 25.4 / 4},
      {"MM_ANISOTROPIC", [](MetafileSpace& s) { s.SetMapMode(8); s.SetWindowExt(10, 20); s.SetViewportExt(20, 10); },
       3250, 13000},
      {"MM_ISOTROPIC takes the smaller scale",
       [](MetafileSpace& s) { s.SetMapMode(7); s.SetWindowExt(10, 10); s.SetViewportExt(20, 1000); }, 3250, 3250},
      {"MM_ISOTROPIC keeps the signs",
       [](MetafileSpace& s) { s.SetMapMode(7); s.SetWindowExt(10, 10); s.SetViewportExt(20, -1000); }, 3250, 3200},
      {"zero extents are ignored",
       [](MetafileSpace& s) { s.SetMapMode(8); s.SetWindowExt(0, 5); s.SetViewportExt(2, 0); }, 6500, 6500},
      {"scaled extents",
       [](MetafileSpace& s) { s.SetMapMode(8); s.ScaleViewportExt(3, 1, 1, 4); s.ScaleWindowExt(1, 0, 9, 9); },
       6500.0 / 3, 26000},
      {"world transform", [](MetafileSpace& s) { s.SetWorld({2, 0, 0, 0.5, 0, 0}); }, 3250, 13000},
      {"world translation", [](MetafileSpace& s) { s.SetWorld({1, 0, 0, 1, -500, 0}); }, 7000, 6500},
      {"a singular world transform is refused", [](MetafileSpace& s) { s.SetWorld({2, 4, 1, 2, 0, 0}); }, 6500, 6500},
      // Scale by 2 and move by 1000: the order tells them apart.
      {"left multiplication comes first",
       [](MetafileSpace& s) { s.SetWorld({2, 0, 0, 2, 0, 0}); s.ModifyWorld({1, 0, 0, 1, 1000, 0}, 2); },
       (6500 - 2000) / 2.0, 3250},
      {"right multiplication comes last",
       [](MetafileSpace& s) { s.SetWorld({2, 0, 0, 2, 0, 0}); s.ModifyWorld({1, 0, 0, 1, 1000, 0}, 3); },
       (6500 - 1000) / 2.0, 3250},
      {"back to identity", [](MetafileSpace& s) { s.SetWorld({2, 0, 0, 2, 9, 9}); s.ModifyWorld({}, 1); }, 6500, 6500},
      {"mapping and transform together",
       [](MetafileSpace& s) { s.SetMapMode(8); s.SetViewportExt(4, 4); s.SetWorld({1, 0, 0, 1, 0, 0}); s.ModifyWorld({0.5, 0, 0, 0.5, 0, 0}, 4); },
       3250, 3250},
  };
  for (const Row& r : rows) {
    // A fresh space for each row, because the mapping calls build on earlier state.
    MetafileSpace s = Space();
    r.map(s);
    EXPECT_NEAR(ReachAlong(s, false), r.reachX, 0.02) << r.what;
    EXPECT_NEAR(ReachAlong(s, true), r.reachY, 0.02) << r.what;
  }
}

// Negative arguments to Restore count back from the newest save, positive ones name a save from
// the oldest, starting at 1.
TEST(MetafileSpace, SavedStatesComeBack) {
  MetafileSpace s = Space();
  s.SetWorld({2, 0, 0, 2, 0, 0});
  ASSERT_TRUE(s.Save());                   // 1: scale 2
  s.SetWorld({4, 0, 0, 4, 0, 0});
  ASSERT_TRUE(s.Save());                   // 2: scale 4
  s.SetWorld({8, 0, 0, 8, 0, 0});
  ASSERT_TRUE(s.Save());                   // 3: scale 8
  s.SetWorld({1, 0, 0, 1, 0, 0});
  s.Restore(-1);
  EXPECT_NEAR(ReachAlong(s, false), 6500 / 8.0, 0.02);
  // Going back to save 1 also discards save 2, which is why the restores that follow find nothing.
  s.Restore(1);
  EXPECT_NEAR(ReachAlong(s, false), 6500 / 2.0, 0.02);
  s.Restore(-1);  // nothing saved any more: ignored
  s.Restore(1);
  s.Restore(0);
  EXPECT_NEAR(ReachAlong(s, false), 6500 / 2.0, 0.02);
  // The pen is part of the state.
  s.SelectPen(10);
  ASSERT_TRUE(s.Save());
  s.SelectPen(1e9);
  EXPECT_FALSE(s.PenFits());
  s.Restore(-1);
  EXPECT_TRUE(s.PenFits());
}

TEST(MetafileSpace, NestingBeyondWhatIsFollowedIsReported) {
  MetafileSpace s = Space();
  // The bound of 100000 ends the loop even if Save never refuses.
  int saved = 0;
  while (saved < 100000 && s.Save()) ++saved;
  EXPECT_EQ(saved, 1024);
  // A refused Save must not block later ones: one restore frees one level.
  s.Restore(-1);
  EXPECT_TRUE(s.Save());
}

TEST(MetafileSpace, LengthsAndPensAreMapped) {
  MetafileSpace s = Space();  // the reach is 6400 device units
  EXPECT_TRUE(s.SizeFits(6400));
  EXPECT_FALSE(s.SizeFits(6401));
  EXPECT_FALSE(s.SizeFits(-6401));
  // A length has no direction, so the larger stretch decides: 3 along x, hence 6400 / 3, although
  // y is stretched by 1.
  s.SetWorld({0, 3, 1, 0, 0, 0});  // turned: x' = 1 * y, y' = 3 * x
  EXPECT_TRUE(s.SizeFits(6400 / 3.0 - 0.01));
  EXPECT_FALSE(s.SizeFits(6400 / 3.0 + 0.01));
  s.SetWorld({1, 0, 0, 1, 0, 0});
  s.SetMapMode(8);
  s.SetWindowExt(1, 1);
  s.SetViewportExt(1000, 1000);
  EXPECT_TRUE(s.SizeFits(6.39));
  EXPECT_FALSE(s.SizeFits(6.41));
  // Pens are held to 2 frames, 200 device units: 0.2 logical units here.
  s.SelectPen(0.19);
  EXPECT_TRUE(s.PenFits());
  s.SelectPen(0.21);
  EXPECT_FALSE(s.PenFits());
  // The pen is judged by the mapping in force when asked, not when selected: 0.21 was 210 device
  // units and is now 0.21.
  s.SetViewportExt(1, 1);
  EXPECT_TRUE(s.PenFits());
  s.SelectPen(199);
  EXPECT_TRUE(s.PenFits());
  s.SelectPen(-201);
  EXPECT_FALSE(s.PenFits());
}

TEST(MetafileSpace, WhatCannotBeComputedReachesNowhere) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  MetafileSpace s = Space();
  EXPECT_FALSE(s.Reaches(nan, 0));
  EXPECT_FALSE(s.Reaches(0, inf));
  EXPECT_FALSE(s.SizeFits(nan));
  // Both edges count as inside, so the box that exactly fills the reach passes and one unit more
  // fails.
  EXPECT_TRUE(s.ReachesBox(-6400, -6400, 6500, 6500));
  EXPECT_FALSE(s.ReachesBox(-6400, -6400, 6500, 6501));
  // Unlike a singular transform, which leaves the old mapping in force, a NaN one must make even
  // the origin and the default pen fail.
  s.SetWorld({static_cast<double>(nan), 0, 0, 1, 0, 0});
  EXPECT_FALSE(s.Reaches(0, 0));
  EXPECT_FALSE(s.PenFits());
}

}  // namespace
