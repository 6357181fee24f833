/*
 * Converts float rectangles to whole-pixel ones and builds bounds from points, clamping every
 * converted edge through saturate().
 */
#include "gfx/Rect.h"

#include <cmath>

namespace corvalynth::gfx {

namespace {

// NaN becomes 0, and anything at or beyond ±kMaxIntFitsInFloat is pinned to that limit.
std::int32_t saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= kMaxIntFitsInFloat) return kMaxIntFitsInFloat;
  if (value <= -kMaxIntFitsInFloat) return -kMaxIntFitsInFloat;
  return static_cast<std::int32_t>(value);
}

}  // namespace

Rect Rect::MakeBounds(const Point* points, std::size_t count) {
  if (count == 0) return {};
  // Starting from the first point avoids seeding the bounds with sentinel values.
  Rect bounds{points[0].x, points[0].y, points[0].x, points[0].y};
  for (std::size_t i = 1; i < count; ++i) {
    bounds.left = std::min(bounds.left, points[i].x);
    bounds.top = std::min(bounds.top, points[i].y);
    bounds.right = std::max(bounds.right, points[i].x);
    bounds.bottom = std::max(bounds.bottom, points[i].y);
  }
  return bounds;
}

IRect Rect::roundOut() const {
  return {saturate(std::floor(left)), saturate(std::floor(top)), saturate(std::ceil(right)),
          saturate(std::ceil(bottom))};
}

IRect Rect::round() const {
  // Adding 0.5 and flooring sends halves upward: 1.5 gives 2 and -1.5 gives -1.
  return {saturate(std::floor(double(left) + 0.5)), saturate(std::floor(double(top) + 0.5)),
          saturate(std::floor(double(right) + 0.5)), saturate(std::floor(double(bottom) + 0.5))};
}

}  // namespace corvalynth::gfx
