/*
 * Wraps a cairo region, a set of pixels held as rectangles, in an owning pointer with a cairo
 * deleter. Copies duplicate the cairo region. A move leaves the source holding a valid region.
 * Queries and set operations call cairo directly, and op() changes this region in place.
 * Conversions between IRect's edges and cairo's x, y, width and height happen only in toCairo and
 * fromCairo.
 */
#include "gfx/Region.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace corvalynth::gfx {

namespace {

cairo_rectangle_int_t toCairo(const IRect& rect) {
  // Converts right and bottom edges into cairo's width and height.
  return {rect.left, rect.top, rect.width(), rect.height()};
}

IRect fromCairo(const cairo_rectangle_int_t& rect) {
  return IRect::MakeXYWH(rect.x, rect.y, rect.width, rect.height);
}

// Cairo reports a failed allocation through the region's status, never by
// returning null; a region in that state is treated as empty.
cairo_region_t* checked(cairo_region_t* region) {
  if (region == nullptr) throw std::bad_alloc();
  return region;
}

cairo_region_t* createRect(const IRect& rect) {
  // An empty rectangle gives an empty region, so cairo is never given a zero or negative size.
  if (rect.isEmpty()) return checked(cairo_region_create());
  const cairo_rectangle_int_t r = toCairo(rect);
  return checked(cairo_region_create_rectangle(&r));
}

}  // namespace

void Region::Deleter::operator()(_cairo_region* region) const {
  cairo_region_destroy(region);
}

Region::Region() : region_(checked(cairo_region_create())) {}

Region::Region(const IRect& rect) : region_(createRect(rect)) {}

Region::Region(const Region& other) : region_(checked(cairo_region_copy(other.region_.get()))) {}

Region::Region(Region&& other) noexcept : region_(std::move(other.region_)) {
  // Gives the moved-from object a fresh empty region, so it stays usable and its destructor has
  // something to free.
  other.region_.reset(cairo_region_create());
}

Region& Region::operator=(const Region& other) {
  if (this != &other) region_.reset(checked(cairo_region_copy(other.region_.get())));
  return *this;
}

Region& Region::operator=(Region&& other) noexcept {
  // The swap hands the old region to other, which frees it when it is destroyed.
  std::swap(region_, other.region_);
  return *this;
}

Region::~Region() = default;

bool Region::isEmpty() const {
  return cairo_region_is_empty(region_.get());
}

bool Region::isRect() const {
  return rectCount() == 1;
}

bool Region::isComplex() const {
  return rectCount() > 1;
}

IRect Region::getBounds() const {
  cairo_rectangle_int_t extents;
  cairo_region_get_extents(region_.get(), &extents);
  return fromCairo(extents);
}

int Region::rectCount() const {
  return cairo_region_num_rectangles(region_.get());
}

std::vector<IRect> Region::rects() const {
  // Sized up front so each slot is filled by index in cairo's order.
  std::vector<IRect> result(static_cast<std::size_t>(rectCount()));
  for (int i = 0; i < rectCount(); ++i) {
    cairo_rectangle_int_t rect;
    cairo_region_get_rectangle(region_.get(), i, &rect);
    result[static_cast<std::size_t>(i)] = fromCairo(rect);
  }
  return result;
}

bool Region::contains(std::int32_t x, std::int32_t y) const {
  return cairo_region_contains_point(region_.get(), x, y);
}

bool Region::contains(const IRect& rect) const {
  // An empty rectangle has no pixels, so it is neither contained nor intersecting.
  if (rect.isEmpty()) return false;
  const cairo_rectangle_int_t r = toCairo(rect);
  return cairo_region_contains_rectangle(region_.get(), &r) == CAIRO_REGION_OVERLAP_IN;
}

bool Region::intersects(const IRect& rect) const {
  if (rect.isEmpty()) return false;
  const cairo_rectangle_int_t r = toCairo(rect);
  return cairo_region_contains_rectangle(region_.get(), &r) != CAIRO_REGION_OVERLAP_OUT;
}

bool Region::intersects(const Region& other) const {
  // Checking the bounds first avoids copying the region when the extents cannot overlap.
  if (!getBounds().intersects(other.getBounds())) return false;
  // The intersection runs on a copy so this region is left unchanged.
  Region common(*this);
  return common.op(other, Op::kIntersect);
}

void Region::setEmpty() {
  region_.reset(checked(cairo_region_create()));
}

void Region::setRect(const IRect& rect) {
  region_.reset(createRect(rect));
}

bool Region::op(const IRect& rect, Op op) {
  return this->op(Region(rect), op);
}

bool Region::op(const Region& other, Op op) {
  cairo_region_t* self = region_.get();
  const cairo_region_t* that = other.region_.get();
  switch (op) {
    case Op::kDifference:
      cairo_region_subtract(self, that);
      break;
    case Op::kIntersect:
      cairo_region_intersect(self, that);
      break;
    case Op::kUnion:
      cairo_region_union(self, that);
      break;
    case Op::kXOR:
      cairo_region_xor(self, that);
      break;
    case Op::kReplace:
      *this = other;
      break;
  }
  return !isEmpty();
}

void Region::translate(std::int32_t dx, std::int32_t dy) {
  cairo_region_translate(region_.get(), dx, dy);
}

Region Region::scaledDown(float scale, const IRect& limit) const {
  Region result;
  // A zero, negative or NaN scale gives an empty region.
  if (!(scale > 0)) return result;
  auto edge = [scale](std::int32_t value) {
    // Rounds half up: at scale 2, edge 3 becomes floor(1.5 + 0.5) = 2 and edge 5 becomes 3.
    const double scaled = std::floor(value / double(scale) + 0.5);
    return static_cast<std::int32_t>(std::clamp(scaled, double(-kMaxIntFitsInFloat), double(kMaxIntFitsInFloat)));
  };
  for (const IRect& rect : rects()) {
    IRect scaled{edge(rect.left), edge(rect.top), edge(rect.right), edge(rect.bottom)};
    // intersect() fails for a rectangle that is empty or outside the limit, so that rectangle is
    // dropped. The rest are joined one by one.
    if (scaled.intersect(limit)) result.op(scaled, Op::kUnion);
  }
  return result;
}

bool Region::operator==(const Region& other) const {
  return cairo_region_equal(region_.get(), other.region_.get());
}

}  // namespace corvalynth::gfx
