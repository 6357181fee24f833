#pragma once

#include <array>

#include "gfx/Point.h"
#include "gfx/Rect.h"

namespace corvalynth::gfx {

// A rectangle with elliptical corners: one (x, y) radius per corner, in the
// order top-left, top-right, bottom-right, bottom-left.
class RRect {
 public:
  enum Corner { kUpperLeft, kUpperRight, kLowerRight, kLowerLeft };

  RRect() = default;

  static RRect MakeRect(const Rect& rect) { return MakeRectXY(rect, 0, 0); }
  static RRect MakeRectXY(const Rect& rect, float rx, float ry) {
    RRect r;
    r.setRectXY(rect, rx, ry);
    return r;
  }

  // Every corner gets (rx, ry), shrunk in proportion where two corners would overlap.
  void setRectXY(const Rect& rect, float rx, float ry);
  void setRectRadii(const Rect& rect, const std::array<Vector, 4>& radii);

  const Rect& rect() const { return rect_; }
  Vector radii(Corner corner) const { return radii_[corner]; }
  // No rounded corner at all.
  bool isRect() const;
  bool isEmpty() const { return rect_.isEmpty(); }

  bool operator==(const RRect&) const = default;

 private:
  void scaleRadiiToFit();

  Rect rect_;
  std::array<Vector, 4> radii_{};
};

}  // namespace corvalynth::gfx
