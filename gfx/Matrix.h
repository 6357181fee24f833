#pragma once

#include "gfx/Point.h"
#include "gfx/Rect.h"

namespace corvalynth::gfx {

// An affine transform: x' = scaleX·x + skewX·y + transX,
// y' = skewY·x + scaleY·y + transY.
class Matrix {
 public:
  constexpr Matrix() = default;

  static Matrix Translate(float dx, float dy) { return MakeAll(1, 0, dx, 0, 1, dy); }
  static Matrix Scale(float sx, float sy) { return MakeAll(sx, 0, 0, 0, sy, 0); }
  // A rotation by degrees (clockwise on a y-down canvas) about the origin.
  static Matrix RotateDeg(float degrees);
  // Rows (scaleX, skewX, transX) and (skewY, scaleY, transY).
  static constexpr Matrix MakeAll(float scaleX, float skewX, float transX, float skewY, float scaleY, float transY) {
    Matrix m;
    m.scaleX_ = scaleX;
    m.skewX_ = skewX;
    m.transX_ = transX;
    m.skewY_ = skewY;
    m.scaleY_ = scaleY;
    m.transY_ = transY;
    return m;
  }

  float getScaleX() const { return scaleX_; }
  float getSkewX() const { return skewX_; }
  float getTranslateX() const { return transX_; }
  float getSkewY() const { return skewY_; }
  float getScaleY() const { return scaleY_; }
  float getTranslateY() const { return transY_; }

  bool isIdentity() const { return *this == Matrix(); }
  // Only a translation (or the identity).
  bool isTranslate() const { return scaleX_ == 1 && scaleY_ == 1 && skewX_ == 0 && skewY_ == 0; }
  // No rotation or skew: rectangles map to rectangles.
  bool rectStaysRect() const { return skewX_ == 0 && skewY_ == 0; }

  // this = this · other: other applies first.
  Matrix& preConcat(const Matrix& other);
  // this = other · this: other applies last.
  Matrix& postConcat(const Matrix& other);
  Matrix& preTranslate(float dx, float dy) { return preConcat(Translate(dx, dy)); }
  Matrix& preScale(float sx, float sy) { return preConcat(Scale(sx, sy)); }
  Matrix& preRotate(float degrees) { return preConcat(RotateDeg(degrees)); }
  Matrix& postTranslate(float dx, float dy) { return postConcat(Translate(dx, dy)); }
  Matrix& postScale(float sx, float sy) { return postConcat(Scale(sx, sy)); }

  // The inverse, or false when the matrix cannot be inverted.
  bool invert(Matrix* inverse) const;

  Point mapPoint(Point p) const { return mapXY(p.x, p.y); }
  Point mapXY(float x, float y) const {
    return {scaleX_ * x + skewX_ * y + transX_, skewY_ * x + scaleY_ * y + transY_};
  }
  // Maps a vector: the linear part only.
  Point mapVector(float dx, float dy) const { return {scaleX_ * dx + skewX_ * dy, skewY_ * dx + scaleY_ * dy}; }
  // The bounding box of the mapped corners.
  Rect mapRect(const Rect& rect) const;

  friend Matrix operator*(const Matrix& a, const Matrix& b) { return Matrix(a).preConcat(b); }
  bool operator==(const Matrix&) const = default;

 private:
  float scaleX_ = 1;
  float skewX_ = 0;
  float transX_ = 0;
  float skewY_ = 0;
  float scaleY_ = 1;
  float transY_ = 0;
};

}  // namespace corvalynth::gfx
