#include "Centring.h"

namespace qvcom {

namespace {
// Clamps one axis; the near edge wins when the window does not fit.
int Clamp(int pos, int size, int lo, int hi) {
  if (pos < lo) return lo;
  if (pos + size > hi) return hi - size;
  return pos;
}
}  // namespace

Point CenteredPosition(const Rect& center, int w, int h, const Rect& work) {
  // Integer division truncates toward zero, also for negative coordinates.
  const int x = (center.left + center.right) / 2 - w / 2;
  const int y = (center.top + center.bottom) / 2 - h / 2;
  return {Clamp(x, w, work.left, work.right), Clamp(y, h, work.top, work.bottom)};
}

}  // namespace qvcom
