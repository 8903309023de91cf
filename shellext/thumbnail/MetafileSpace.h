// Where a metafile's drawing lands on the device, followed record by record
// as the player maps it: map mode, window and viewport, world transform,
// saved states and the selected pen. The player fits the frame to the
// thumbnail; what lies far outside the frame cannot be drawn, and the
// system's curve, region and wide-line code spends time in proportion to
// such sizes (an ellipse a billion units wide takes minutes). No Windows here.
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>

namespace quorvel {

class MetafileSpace {
public:
  // The world transform, as XFORM: x' = x * m11 + y * m21 + dx, and so on.
  struct Transform {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  };

  // How far beyond the frame a drawing may reach, in frames: much more than
  // a real metafile draws outside its frame, little enough that the largest
  // such drawing costs the player milliseconds.
  static constexpr double kReachInFrames = 64;
  // How wide a pen may be, in frames: wider ones paint the whole picture
  // over, and the cost of a curve stroked with one grows with the square of
  // the width (an ellipse stroked 64 frames wide takes 11 s).
  static constexpr double kPenInFrames = 2;

  // The frame in device units; the device's units in a millimetre, for the
  // metric and English map modes.
  MetafileSpace(double frameLeft, double frameTop, double frameRight, double frameBottom, double unitsPerMmX,
                double unitsPerMmY);
  ~MetafileSpace();
  MetafileSpace(const MetafileSpace&) = delete;
  MetafileSpace& operator=(const MetafileSpace&) = delete;

  // The mapping records, with the system's rules: extents only in the
  // isotropic and anisotropic modes, never zero; a singular transform is
  // refused.
  void SetMapMode(uint32_t mode);
  void SetWindowOrg(double x, double y);
  void SetViewportOrg(double x, double y);
  void OffsetWindowOrg(double x, double y);
  void OffsetViewportOrg(double x, double y);
  void SetWindowExt(double x, double y);
  void SetViewportExt(double x, double y);
  void ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
  void ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);
  void SetWorld(const Transform& t);
  void ModifyWorld(const Transform& t, uint32_t mode);

  // False when the states are nested deeper than followed here (or memory
  // for them is short): the caller cannot judge the rest.
  bool Save();
  // A negative number counts back from the latest save; a positive one
  // names a save (the first is 1). Unknown ones are ignored, as by the system.
  void Restore(int32_t which);

  // The width of the selected pen in logical units (0 for a cosmetic one).
  void SelectPen(double width);

  // Whether a point in logical units lands near enough the frame.
  bool Reaches(double x, double y) const;
  bool ReachesBox(double left, double top, double right, double bottom) const;
  // Whether a length in logical units (a radius, a corner) stays within the
  // reach once mapped.
  bool SizeFits(double length) const;
  // Whether lines drawn now stay within kPenInFrames: the selected pen's
  // width once mapped.
  bool PenFits() const { return std::fabs(m_state.penWidth) * Stretch() <= m_penLimit; }

private:
  struct State {
    uint32_t mapMode = 1;
    double windowOrgX = 0, windowOrgY = 0, windowExtX = 1, windowExtY = 1;
    double viewportOrgX = 0, viewportOrgY = 0, viewportExtX = 1, viewportExtY = 1;
    Transform world;
    double penWidth = 0;
  };
  bool ExtentsApply() const { return m_state.mapMode == 7 || m_state.mapMode == 8; }
  void Scale(double& x, double& y) const;  // viewport over window, isotropic made equal
  double Stretch() const;                   // how much the mapping stretches a length, at most

  double m_left, m_top, m_right, m_bottom;  // the frame grown by the reach
  double m_reach, m_penLimit;               // in device units
  double m_unitsPerMmX, m_unitsPerMmY;
  State m_state;
  std::unique_ptr<State[]> m_saved;
  int32_t m_depth = 0;
};

}  // namespace quorvel
