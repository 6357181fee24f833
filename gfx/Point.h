#pragma once

#include <cstdint>

namespace corvalynth::gfx {

// A point or a vector in a plane, in floats.
struct Point {
  float x = 0;
  float y = 0;

  static constexpr Point Make(float x, float y) { return {x, y}; }

  constexpr bool operator==(const Point&) const = default;
  constexpr Point operator+(Point other) const { return {x + other.x, y + other.y}; }
  constexpr Point operator-(Point other) const { return {x - other.x, y - other.y}; }
  constexpr Point operator*(float factor) const { return {x * factor, y * factor}; }
  constexpr Point& operator+=(Point other) { return *this = *this + other; }
  constexpr Point& operator-=(Point other) { return *this = *this - other; }
};

using Vector = Point;

struct IPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;

  constexpr bool operator==(const IPoint&) const = default;
};

// A width and a height in floats.
struct Size {
  float width = 0;
  float height = 0;

  static constexpr Size Make(float width, float height) { return {width, height}; }
  constexpr bool isEmpty() const { return !(width > 0 && height > 0); }
  constexpr bool operator==(const Size&) const = default;
};

// A width and a height in whole pixels.
struct ISize {
  std::int32_t width = 0;
  std::int32_t height = 0;

  static constexpr ISize Make(std::int32_t width, std::int32_t height) { return {width, height}; }
  constexpr bool isEmpty() const { return width <= 0 || height <= 0; }
  constexpr bool operator==(const ISize&) const = default;
};

}  // namespace corvalynth::gfx
