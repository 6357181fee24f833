/*
 * Sets a rounded rectangle from a rectangle and per-corner radii. The radii are normalised so that
 * each corner is either square or positive on both axes. Adjacent radii are then scaled so they
 * never exceed the edge they share.
 */
#include "gfx/RRect.h"

#include <algorithm>

namespace corvalynth::gfx {

void RRect::setRectXY(const Rect& rect, float rx, float ry) {
  setRectRadii(rect, {Vector{rx, ry}, Vector{rx, ry}, Vector{rx, ry}, Vector{rx, ry}});
}

void RRect::setRectRadii(const Rect& rect, const std::array<Vector, 4>& radii) {
  rect_ = rect.makeSorted();
  radii_ = radii;
  for (Vector& r : radii_) {
    // A corner with a radius of 0 (or less) on either axis is square.
    if (!(r.x > 0 && r.y > 0)) r = {0, 0};
  }
  // An empty rectangle has no corners to round, so all radii become zero.
  if (rect_.isEmpty()) radii_ = {};
  scaleRadiiToFit();
}

bool RRect::isRect() const {
  return std::all_of(radii_.begin(), radii_.end(), [](Vector r) { return r.x == 0 && r.y == 0; });
}

void RRect::scaleRadiiToFit() {
  const float width = rect_.width();
  const float height = rect_.height();
  float scale = 1;
  auto limit = [&scale](float sum, float extent) {
    // The smallest ratio over the four edges wins, and all radii scale by it so every corner keeps
    // its shape. A width of 100 with top radii of 80 and 40 gives a scale of 100 / 120 ≈ 0.83.
    if (sum > extent && sum > 0) scale = std::min(scale, extent / sum);
  };
  limit(radii_[kUpperLeft].x + radii_[kUpperRight].x, width);
  limit(radii_[kLowerLeft].x + radii_[kLowerRight].x, width);
  limit(radii_[kUpperLeft].y + radii_[kLowerLeft].y, height);
  limit(radii_[kUpperRight].y + radii_[kLowerRight].y, height);
  if (scale < 1) {
    for (Vector& r : radii_) r = r * scale;
  }
}

}  // namespace corvalynth::gfx
