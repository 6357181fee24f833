/*
 * Implements the affine transform's rotation, composition, inversion and rectangle mapping.
 * Composition multiplies the two rows as a 3 × 3 matrix whose bottom row is 0 0 1. postConcat
 * reuses preConcat with the operands swapped.
 */
#include "gfx/Matrix.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvalynth::gfx {

Matrix Matrix::RotateDeg(float degrees) {
  // Exact values for the quarter turns, so that rotated text stays on pixels.
  double radians = degrees * std::numbers::pi / 180.0;
  double sine = std::sin(radians);
  double cosine = std::cos(radians);
  // A multiple of 90 degrees leaves a remainder of 0, and rounding then turns near-zero results
  // such as cos(90°) ≈ 6e-17 into exactly 0.
  if (std::fmod(degrees, 90.0f) == 0) {
    sine = std::round(sine);
    cosine = std::round(cosine);
  }
  const float s = static_cast<float>(sine);
  const float c = static_cast<float>(cosine);
  // On a y-down canvas this maps (1, 0) to (cos, sin); 90 degrees sends (1, 0) to (0, 1), which
  // turns clockwise on screen.
  return MakeAll(c, -s, 0, s, c, 0);
}

Matrix& Matrix::preConcat(const Matrix& o) {
  *this = MakeAll(scaleX_ * o.scaleX_ + skewX_ * o.skewY_, scaleX_ * o.skewX_ + skewX_ * o.scaleY_,
                  scaleX_ * o.transX_ + skewX_ * o.transY_ + transX_, skewY_ * o.scaleX_ + scaleY_ * o.skewY_,
                  skewY_ * o.skewX_ + scaleY_ * o.scaleY_, skewY_ * o.transX_ + scaleY_ * o.transY_ + transY_);
  return *this;
}

Matrix& Matrix::postConcat(const Matrix& other) {
  *this = Matrix(other).preConcat(*this);
  return *this;
}

bool Matrix::invert(Matrix* inverse) const {
  // The determinant is computed in double; a zero or non-finite value returns false and leaves
  // *inverse untouched.
  const double determinant = double(scaleX_) * scaleY_ - double(skewX_) * skewY_;
  if (determinant == 0 || !std::isfinite(determinant)) return false;
  const double d = 1.0 / determinant;
  const double a = scaleY_ * d, b = -skewX_ * d, c = -skewY_ * d, e = scaleX_ * d;
  *inverse = MakeAll(static_cast<float>(a), static_cast<float>(b), static_cast<float>(-(a * transX_ + b * transY_)),
                     static_cast<float>(c), static_cast<float>(e), static_cast<float>(-(c * transX_ + e * transY_)));
  return true;
}

Rect Matrix::mapRect(const Rect& rect) const {
  // Without skew, two opposite corners fix the result, and makeSorted reorders them when a
  // negative scale flips the rectangle.
  if (rectStaysRect()) {
    const Point a = mapXY(rect.left, rect.top);
    const Point b = mapXY(rect.right, rect.bottom);
    return Rect::MakeLTRB(a.x, a.y, b.x, b.y).makeSorted();
  }
  const Point corners[] = {mapXY(rect.left, rect.top), mapXY(rect.right, rect.top), mapXY(rect.right, rect.bottom),
                           mapXY(rect.left, rect.bottom)};
  // Otherwise all four corners are mapped and their bounds taken, so a square rotated 45 degrees
  // gives a larger box.
  return Rect::MakeBounds(corners, 4);
}

}  // namespace corvalynth::gfx
