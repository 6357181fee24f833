#pragma once

#include <memory>
#include <vector>

#include "gfx/Rect.h"

struct _cairo_region;

namespace corvalynth::gfx {

// A set of whole pixels, held as non-overlapping rectangles (a banded region
// of the 2D library). A value type: copies are independent.
class Region {
 public:
  enum class Op { kDifference, kIntersect, kUnion, kXOR, kReplace };

  Region();
  explicit Region(const IRect& rect);
  Region(const Region& other);
  Region(Region&& other) noexcept;
  Region& operator=(const Region& other);
  Region& operator=(Region&& other) noexcept;
  ~Region();

  bool isEmpty() const;
  // Exactly one rectangle.
  bool isRect() const;
  // More than one rectangle.
  bool isComplex() const;
  IRect getBounds() const;
  int rectCount() const;
  // The rectangles, top to bottom, left to right within a band.
  std::vector<IRect> rects() const;

  bool contains(std::int32_t x, std::int32_t y) const;
  // Every pixel of the rectangle is in the region (false for an empty one).
  bool contains(const IRect& rect) const;
  bool intersects(const IRect& rect) const;
  bool intersects(const Region& other) const;

  void setEmpty();
  void setRect(const IRect& rect);
  // Combines with the rectangle or region; answers whether the result is non-empty.
  bool op(const IRect& rect, Op op);
  bool op(const Region& other, Op op);
  void translate(std::int32_t dx, std::int32_t dy);

  // The region's pixels seen at 1/scale of the size: every rectangle's edges
  // divided by scale and rounded to the nearest whole pixel (halves up), so a
  // pixel belongs to the result when its centre lies inside the scaled-down
  // outline. The result is kept within `limit`.
  Region scaledDown(float scale, const IRect& limit) const;

  bool operator==(const Region& other) const;

 private:
  struct Deleter {
    void operator()(_cairo_region* region) const;
  };
  std::unique_ptr<_cairo_region, Deleter> region_;
};

}  // namespace corvalynth::gfx
