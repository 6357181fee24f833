#pragma once

#include <array>
#include <boost/shared_ptr.hpp>

#include "gfx/Color.h"

namespace corvalynth::gfx {

// A colour filter of a 4×5 matrix in row-major order: each output channel
// (R, G, B, A, in 0..1, not premultiplied) is m0·R + m1·G + m2·B + m3·A + m4
// of its row, clamped to 0..1.
class ColorFilter {
 public:
  using RowMajor = std::array<float, 20>;

  static boost::shared_ptr<const ColorFilter> MakeMatrix(const RowMajor& matrix);

  const RowMajor& matrix() const { return matrix_; }
  // The filtered colour of an unpremultiplied colour.
  Color filterColor(Color color) const;
  // The same for a premultiplied pixel, giving a premultiplied pixel.
  PMColor filterPremultiplied(PMColor pixel) const;
  // filterPremultiplied over every pixel of an ARGB32 image (`stride` in
  // bytes), in place.
  void filterPixels(unsigned char* data, int width, int height, int stride) const;

 private:
  explicit ColorFilter(const RowMajor& matrix) : matrix_(matrix) {}

  RowMajor matrix_;
};

}  // namespace corvalynth::gfx
