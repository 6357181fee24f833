#include "gfx/ColorFilter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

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

namespace {

// filterColor with the products of each matrix entry and the 256 channel
// values looked up: the same float operations in the same order, so the
// same results, without the divisions and multiplications per pixel.
class MatrixTables {
 public:
  // The tables of `matrix`; those of the last matrix asked for are kept
  // (the layers of a frame mostly share one matrix).
  static const MatrixTables& of(const ColorFilter::RowMajor& matrix) {
    thread_local MatrixTables last;
    if (!last.built || last.matrix != matrix) last.build(matrix);
    return last;
  }

  Color filterColor(Color color) const {
    const unsigned in[4] = {ColorGetR(color), ColorGetG(color), ColorGetB(color), ColorGetA(color)};
    unsigned out[4];
    for (std::size_t row = 0; row < 4; ++row) {
      const auto& t = products[row];
      const float value = t[0][in[0]] + t[1][in[1]] + t[2][in[2]] + t[3][in[3]] + matrix[row * 5 + 4];
      // Half away from zero, as lround; exact in double for 0..255.
      out[row] = static_cast<unsigned>(std::floor(static_cast<double>(std::clamp(value, 0.0f, 1.0f) * 255.0f) + 0.5));
    }
    return ColorSetARGB(out[3], out[0], out[1], out[2]);
  }

 private:
  void build(const ColorFilter::RowMajor& m) {
    matrix = m;
    for (std::size_t row = 0; row < 4; ++row) {
      for (std::size_t column = 0; column < 4; ++column) {
        for (unsigned v = 0; v < 256; ++v) products[row][column][v] = m[row * 5 + column] * (static_cast<float>(v) / 255.0f);
      }
    }
    built = true;
  }

  ColorFilter::RowMajor matrix{};
  std::array<std::array<std::array<float, 256>, 4>, 4> products{};
  bool built = false;
};

}  // namespace

void ColorFilter::filterPixels(unsigned char* data, int width, int height, int stride) const {
  const MatrixTables& tables = MatrixTables::of(matrix_);
  // A layer holds few distinct pixels (flat colours, transparent runs and the
  // edges of text): each is filtered once and looked up after that.
  struct Memo {
    PMColor in = 0;
    PMColor out = 0;
    bool set = false;
  };
  std::array<Memo, 1024> memo{};
  const PMColor transparentOut = PremultiplyColor(tables.filterColor(0));
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<PMColor*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    PMColor lastIn = 0;
    PMColor lastOut = transparentOut;
    for (int x = 0; x < width; ++x) {
      const PMColor in = row[x];
      if (in == 0 && transparentOut == 0) continue;  // most of a layer, left as it is
      if (in != lastIn) {
        Memo& entry = memo[(in * 2654435761u) >> 22];
        if (!entry.set || entry.in != in) entry = {in, PremultiplyColor(tables.filterColor(UnpremultiplyColor(in))), true};
        lastIn = in;
        lastOut = entry.out;
      }
      row[x] = lastOut;
    }
  }
}

}  // namespace corvalynth::gfx
