#include "gfx/ColorFilter.h"

#include <algorithm>
#include <cmath>

namespace corvalynth::gfx {

boost::shared_ptr<const ColorFilter> ColorFilter::MakeMatrix(const RowMajor& matrix) {
  return boost::shared_ptr<const ColorFilter>(new ColorFilter(matrix));
}

Color ColorFilter::filterColor(Color color) const {
  const float in[4] = {ColorGetR(color) / 255.0f, ColorGetG(color) / 255.0f, ColorGetB(color) / 255.0f,
                       ColorGetA(color) / 255.0f};
  unsigned out[4];
  for (int row = 0; row < 4; ++row) {
    const float* m = &matrix_[static_cast<std::size_t>(row) * 5];
    const float value = m[0] * in[0] + m[1] * in[1] + m[2] * in[2] + m[3] * in[3] + m[4];
    out[row] = static_cast<unsigned>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
  }
  return ColorSetARGB(out[3], out[0], out[1], out[2]);
}

PMColor ColorFilter::filterPremultiplied(PMColor pixel) const {
  return PremultiplyColor(filterColor(UnpremultiplyColor(pixel)));
}

}  // namespace corvalynth::gfx
