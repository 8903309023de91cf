// Where a dialog goes when it is centred on a rectangle and kept on the work area.
// Plain integers, so the arithmetic is tested without Windows.
#pragma once

namespace qvcom {

struct Rect {
  int left, top, right, bottom;
};
struct Point {
  int x, y;
};

// Top-left corner of a w x h window centred on `center`, then moved inside
// `work`; a window wider (or taller) than the work area keeps its left (top)
// edge on the work area's.
Point CenteredPosition(const Rect& center, int w, int h, const Rect& work);

}  // namespace qvcom
