/*
 * Keeps one current mapping state, changed by the setters and by Save and Restore, and tests
 * points, boxes and lengths in logical units against limits in device units. The constructor fixes
 * those limits from the frame. The tests read the state as it stands, so calls must follow the
 * order of the records they stand for. A point passes through the world transform, the window
 * origin, the scale and then the viewport origin.
 */
#include "thumbnail/MetafileSpace.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace quorvel {
namespace {

// Programs pair their saves and restores; this many nested saves is more
// than any writes.
constexpr int32_t kMaxSaved = 1024;

// Units of the fixed map modes in a millimetre: MM_LOMETRIC to MM_TWIPS.
constexpr double kModeUnitsPerMm[] = {10, 100, 100 / 25.4, 1000 / 25.4, 1440 / 25.4};

// Order matters: a move by 10 followed by a doubling gives dx 20, the other way round 10.
MetafileSpace::Transform Combine(const MetafileSpace::Transform& a, const MetafileSpace::Transform& b) {
  MetafileSpace::Transform t;  // a, then b
  t.m11 = a.m11 * b.m11 + a.m12 * b.m21;
  t.m12 = a.m11 * b.m12 + a.m12 * b.m22;
  t.m21 = a.m21 * b.m11 + a.m22 * b.m21;
  t.m22 = a.m21 * b.m12 + a.m22 * b.m22;
  t.dx = a.dx * b.m11 + a.dy * b.m21 + b.dx;
  t.dy = a.dx * b.m12 + a.dy * b.m22 + b.dy;
  return t;
}

bool Singular(const MetafileSpace::Transform& t) { return t.m11 * t.m22 == t.m12 * t.m21; }

}  // namespace

MetafileSpace::MetafileSpace(double frameLeft, double frameTop, double frameRight, double frameBottom,
                             double unitsPerMmX, double unitsPerMmY)
    : m_unitsPerMmX(unitsPerMmX), m_unitsPerMmY(unitsPerMmY) {
  // The floor of 1 keeps an empty frame from having no reach at all. A frame from 0,0 to 200,100
  // has extent 200, so the reach is 12800 and x may run from -12800 to 13000.
  const double extent = std::max({std::fabs(frameRight - frameLeft), std::fabs(frameBottom - frameTop), 1.0});
  m_reach = kReachInFrames * extent;
  m_penLimit = kPenInFrames * extent;
  m_left = std::min(frameLeft, frameRight) - m_reach;
  m_right = std::max(frameLeft, frameRight) + m_reach;
  m_top = std::min(frameTop, frameBottom) - m_reach;
  m_bottom = std::max(frameTop, frameBottom) + m_reach;
}

MetafileSpace::~MetafileSpace() = default;

// Origins survive a change of mode. Mode 8 matches neither branch and so keeps the extents already
// in force.
void MetafileSpace::SetMapMode(uint32_t mode) {
  if (mode < 1 || mode > 8) return;
  State& s = m_state;
  s.mapMode = mode;
  if (mode == 1) {  // MM_TEXT
    s.windowExtX = s.windowExtY = s.viewportExtX = s.viewportExtY = 1;
  } else if (mode <= 7) {  // the fixed modes; MM_ISOTROPIC starts as MM_LOMETRIC
    const double units = kModeUnitsPerMm[mode == 7 ? 0 : mode - 2];
    s.windowExtX = s.windowExtY = units;
    s.viewportExtX = m_unitsPerMmX;
    // Negative because y grows upwards in these modes and downwards on the device.
    s.viewportExtY = -m_unitsPerMmY;
  }
}

void MetafileSpace::SetWindowOrg(double x, double y) {
  m_state.windowOrgX = x;
  m_state.windowOrgY = y;
}

void MetafileSpace::SetViewportOrg(double x, double y) {
  m_state.viewportOrgX = x;
  m_state.viewportOrgY = y;
}

void MetafileSpace::OffsetWindowOrg(double x, double y) { SetWindowOrg(m_state.windowOrgX + x, m_state.windowOrgY + y); }

void MetafileSpace::OffsetViewportOrg(double x, double y) {
  SetViewportOrg(m_state.viewportOrgX + x, m_state.viewportOrgY + y);
}

void MetafileSpace::SetWindowExt(double x, double y) {
  // One zero refuses the pair. Scale divides by the window extents, so they must never become
  // zero.
  if (!ExtentsApply() || x == 0 || y == 0) return;
  m_state.windowExtX = x;
  m_state.windowExtY = y;
}

void MetafileSpace::SetViewportExt(double x, double y) {
  if (!ExtentsApply() || x == 0 || y == 0) return;
  m_state.viewportExtX = x;
  m_state.viewportExtY = y;
}

void MetafileSpace::ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom) {
  if (xDenom == 0 || yDenom == 0) return;
  // Going through SetWindowExt also drops a zero numerator and any call in a fixed mode.
  SetWindowExt(m_state.windowExtX * xNum / xDenom, m_state.windowExtY * yNum / yDenom);
}

void MetafileSpace::ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom) {
  if (xDenom == 0 || yDenom == 0) return;
  SetViewportExt(m_state.viewportExtX * xNum / xDenom, m_state.viewportExtY * yNum / yDenom);
}

void MetafileSpace::SetWorld(const Transform& t) {
  if (!Singular(t)) m_state.world = t;
}

void MetafileSpace::ModifyWorld(const Transform& t, uint32_t mode) {
  switch (mode) {
    case 1: m_state.world = Transform(); break;                               // MWT_IDENTITY
    // Here the new transform acts on points before the current one, in mode 3 after it.
    case 2: if (!Singular(t)) m_state.world = Combine(t, m_state.world); break;  // MWT_LEFTMULTIPLY
    case 3: if (!Singular(t)) m_state.world = Combine(m_state.world, t); break;  // MWT_RIGHTMULTIPLY
    case 4: SetWorld(t); break;                                               // MWT_SET
    default: break;
  }
}

bool MetafileSpace::Save() {
  if (m_depth == kMaxSaved) return false;
  if (!m_saved) {
    // Allocated whole at the first save, so a picture without saves costs nothing and the array
    // never grows.
    m_saved.reset(new (std::nothrow) State[kMaxSaved]);
    if (!m_saved) return false;
  }
  m_saved[m_depth++] = m_state;
  return true;
}

void MetafileSpace::Restore(int32_t which) {
  // With three saves, -1 gives slot 2 and 1 gives slot 0.
  const int64_t to = which < 0 ? int64_t{m_depth} + which : int64_t{which} - 1;
  if (which == 0 || to < 0 || to >= m_depth) return;
  // The restored save and those made after it are gone: going back to save 1 leaves none.
  m_depth = static_cast<int32_t>(to);
  m_state = m_saved[m_depth];
}

void MetafileSpace::SelectPen(double width) { m_state.penWidth = width; }

void MetafileSpace::Scale(double& x, double& y) const {
  const State& s = m_state;
  x = s.viewportExtX / s.windowExtX;
  y = s.viewportExtY / s.windowExtY;
  if (s.mapMode == 7) {  // MM_ISOTROPIC: the larger scale is brought down to the smaller
    // Worked out at each use, so the stored extents stay as set. Scales 2 and -0.5 become 0.5 and
    // -0.5, keeping the flip.
    const double small = std::min(std::fabs(x), std::fabs(y));
    x = std::copysign(small, x);
    y = std::copysign(small, y);
  }
}

bool MetafileSpace::Reaches(double x, double y) const {
  const State& s = m_state;
  const Transform& w = s.world;
  double sx, sy;
  Scale(sx, sy);
  // With window origin 100, scale 0.5 and viewport origin 10, an untransformed x of 150 lands at
  // 35.
  const double dx = (x * w.m11 + y * w.m21 + w.dx - s.windowOrgX) * sx + s.viewportOrgX;
  const double dy = (x * w.m12 + y * w.m22 + w.dy - s.windowOrgY) * sy + s.viewportOrgY;
  // Written so that a NaN reaches nowhere.
  return dx >= m_left && dx <= m_right && dy >= m_top && dy <= m_bottom;
}

bool MetafileSpace::ReachesBox(double left, double top, double right, double bottom) const {
  // The mapping keeps straight lines straight, so four corners within the limits put the whole box
  // within them.
  return Reaches(left, top) && Reaches(right, top) && Reaches(left, bottom) && Reaches(right, bottom);
}

// Within a factor of 2 of the true stretch.
double MetafileSpace::Stretch() const {
  const Transform& w = m_state.world;
  double sx, sy;
  Scale(sx, sy);
  // Offsets don't change a length and are left out. A 45 degree turn counts as about 1.41 instead
  // of 1, which errs towards refusing.
  return std::max(std::fabs(w.m11) + std::fabs(w.m21), std::fabs(w.m12) + std::fabs(w.m22)) *
         std::max(std::fabs(sx), std::fabs(sy));
}

bool MetafileSpace::SizeFits(double length) const { return std::fabs(length) * Stretch() <= m_reach; }

}  // namespace quorvel
