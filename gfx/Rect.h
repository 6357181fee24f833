#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "gfx/Point.h"

namespace corvalynth::gfx {

// The largest magnitude of a float that still converts to a 32-bit integer
// exactly; rounding a rectangle out saturates at it.
inline constexpr std::int32_t kMaxIntFitsInFloat = 2147483520;

// A rectangle of whole pixels: left and top inside, right and bottom outside.
struct IRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  static constexpr IRect MakeLTRB(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    return {l, t, r, b};
  }
  static constexpr IRect MakeXYWH(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    return {x, y, x + w, y + h};
  }
  static constexpr IRect MakeWH(std::int32_t w, std::int32_t h) { return {0, 0, w, h}; }
  static constexpr IRect MakeSize(ISize size) { return {0, 0, size.width, size.height}; }

  constexpr std::int32_t x() const { return left; }
  constexpr std::int32_t y() const { return top; }
  constexpr std::int32_t width() const { return right - left; }
  constexpr std::int32_t height() const { return bottom - top; }
  constexpr ISize size() const { return {width(), height()}; }
  constexpr bool isEmpty() const { return left >= right || top >= bottom; }

  constexpr bool contains(std::int32_t x, std::int32_t y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }
  constexpr bool contains(const IRect& r) const {
    return !r.isEmpty() && !isEmpty() && r.left >= left && r.top >= top && r.right <= right && r.bottom <= bottom;
  }
  constexpr bool intersects(const IRect& r) const {
    return std::max(left, r.left) < std::min(right, r.right) && std::max(top, r.top) < std::min(bottom, r.bottom);
  }
  // Becomes the common part and answers true, or stays unchanged and answers false.
  constexpr bool intersect(const IRect& r) {
    if (!intersects(r)) return false;
    *this = {std::max(left, r.left), std::max(top, r.top), std::min(right, r.right), std::min(bottom, r.bottom)};
    return true;
  }
  // Grows to cover r too; an empty r changes nothing.
  constexpr void join(const IRect& r) {
    if (r.isEmpty()) return;
    if (isEmpty()) {
      *this = r;
      return;
    }
    *this = {std::min(left, r.left), std::min(top, r.top), std::max(right, r.right), std::max(bottom, r.bottom)};
  }
  constexpr void offset(std::int32_t dx, std::int32_t dy) {
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
  }
  constexpr IRect makeOffset(std::int32_t dx, std::int32_t dy) const {
    return {left + dx, top + dy, right + dx, bottom + dy};
  }
  constexpr IRect makeOutset(std::int32_t dx, std::int32_t dy) const {
    return {left - dx, top - dy, right + dx, bottom + dy};
  }
  constexpr bool operator==(const IRect&) const = default;
};

// A rectangle in floats: left, top, right and bottom edges.
struct Rect {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;

  static constexpr Rect MakeLTRB(float l, float t, float r, float b) { return {l, t, r, b}; }
  static constexpr Rect MakeXYWH(float x, float y, float w, float h) { return {x, y, x + w, y + h}; }
  static constexpr Rect MakeWH(float w, float h) { return {0, 0, w, h}; }
  static constexpr Rect MakeSize(Size size) { return {0, 0, size.width, size.height}; }
  // The smallest rectangle holding every point; empty for no points.
  static Rect MakeBounds(const Point* points, std::size_t count);
  static constexpr Rect Make(const IRect& r) {
    return {static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right),
            static_cast<float>(r.bottom)};
  }

  constexpr float x() const { return left; }
  constexpr float y() const { return top; }
  constexpr float width() const { return right - left; }
  constexpr float height() const { return bottom - top; }
  constexpr float centerX() const { return (left + right) / 2; }
  constexpr float centerY() const { return (top + bottom) / 2; }
  constexpr Size size() const { return {width(), height()}; }
  // True also when an edge is NaN.
  constexpr bool isEmpty() const { return !(left < right && top < bottom); }

  constexpr bool contains(float x, float y) const { return x >= left && x < right && y >= top && y < bottom; }
  constexpr bool contains(const Rect& r) const {
    return !r.isEmpty() && !isEmpty() && r.left >= left && r.top >= top && r.right <= right && r.bottom <= bottom;
  }
  constexpr bool intersects(const Rect& r) const {
    return std::max(left, r.left) < std::min(right, r.right) && std::max(top, r.top) < std::min(bottom, r.bottom);
  }
  // Becomes the common part and answers true, or stays unchanged and answers false.
  constexpr bool intersect(const Rect& r) {
    if (!intersects(r)) return false;
    *this = {std::max(left, r.left), std::max(top, r.top), std::min(right, r.right), std::min(bottom, r.bottom)};
    return true;
  }
  // Grows to cover r too; an empty r changes nothing.
  constexpr void join(const Rect& r) {
    if (r.isEmpty()) return;
    if (isEmpty()) {
      *this = r;
      return;
    }
    *this = {std::min(left, r.left), std::min(top, r.top), std::max(right, r.right), std::max(bottom, r.bottom)};
  }
  constexpr void offset(float dx, float dy) {
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
  }
  constexpr Rect makeOffset(float dx, float dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  constexpr Rect makeOutset(float dx, float dy) const { return {left - dx, top - dy, right + dx, bottom + dy}; }
  constexpr Rect makeInset(float dx, float dy) const { return makeOutset(-dx, -dy); }
  // Left and right, top and bottom swapped where they are in the wrong order.
  constexpr Rect makeSorted() const {
    return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  }

  // The smallest whole-pixel rectangle that covers this one (left and top
  // down, right and bottom up), each edge limited to +-kMaxIntFitsInFloat.
  IRect roundOut() const;
  // Each edge rounded to the nearest whole pixel (halves up), saturated the same way.
  IRect round() const;

  constexpr bool operator==(const Rect&) const = default;
};

}  // namespace corvalynth::gfx
