// Where a centred dialog lands: on its rectangle, then kept on the work area.
#include <gtest/gtest.h>
#include "Centring.h"

namespace {

// Rectangles are left, top, right, bottom, and expected is the dialog's top left corner.
struct Case {
  const char* name;
  qvcom::Rect center;
  int w, h;
  qvcom::Rect work;
  qvcom::Point expected;
};

const qvcom::Rect kWork = {0, 0, 1280, 994};

// The expected values come from halving the edge sum and the size separately, each truncated: -301
// / 2 is -150 and 3 / 2 is 1, which gives -151, where halving -304 at once would give -152. When
// the dialog is larger than the work area, the left and top limits must be applied last, or the
// far edges would win.
const Case kCases[] = {
    {"centred on owner", {100, 100, 500, 400}, 200, 100, kWork, {200, 200}},
    {"odd sizes truncate", {101, 101, 502, 402}, 201, 101, kWork, {201, 201}},
    {"centred on the work area", kWork, 321, 240, kWork, {480, 377}},
    {"owner at the left edge: clamped left", {-300, 100, 100, 300}, 200, 100, kWork, {0, 150}},
    {"owner at the right edge: clamped right", {1200, 100, 1400, 300}, 200, 100, kWork, {1080, 150}},
    {"owner above: clamped top", {100, -500, 300, -100}, 200, 100, kWork, {100, 0}},
    {"owner below: clamped bottom", {100, 900, 300, 1100}, 200, 100, kWork, {100, 894}},
    {"negative sums truncate toward zero", {-301, -301, 0, 0}, 3, 3, {-1000, -1000, 1000, 1000}, {-151, -151}},
    {"wider and taller than the work area: near edges win", {0, 0, 100, 100}, 400, 300, {10, 20, 210, 120}, {10, 20}},
    {"work area not at the origin", {0, 0, 100, 100}, 50, 50, {60, 70, 400, 400}, {60, 70}},
};

TEST(Centring, Table) {
  for (const Case& c : kCases) {
    const qvcom::Point p = qvcom::CenteredPosition(c.center, c.w, c.h, c.work);
    EXPECT_EQ(p.x, c.expected.x) << c.name;
    EXPECT_EQ(p.y, c.expected.y) << c.name;
  }
}

}  // namespace
