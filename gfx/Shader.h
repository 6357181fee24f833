#pragma once

#include <boost/shared_ptr.hpp>
#include <vector>

#include "gfx/Color.h"
#include "gfx/Matrix.h"
#include "gfx/Point.h"

namespace corvalynth::gfx {

enum class TileMode { kClamp, kRepeat, kMirror, kDecal };

// What a paint fills with instead of its colour: a linear gradient between
// two points, through colour stops.
class Shader {
 public:
  // Colours at evenly spaced stops when positions is empty, else at those
  // positions (0..1, ascending, one per colour). Null with fewer than two
  // colours or mismatched positions.
  static boost::shared_ptr<const Shader> MakeLinearGradient(Point start, Point end, std::vector<Color> colors,
                                                            std::vector<float> positions, TileMode mode,
                                                            const Matrix& localMatrix = Matrix());

  Point start() const { return start_; }
  Point end() const { return end_; }
  const std::vector<Color>& colors() const { return colors_; }
  const std::vector<float>& positions() const { return positions_; }
  TileMode tileMode() const { return mode_; }
  const Matrix& localMatrix() const { return localMatrix_; }

 private:
  Shader() = default;

  Point start_;
  Point end_;
  std::vector<Color> colors_;
  std::vector<float> positions_;
  TileMode mode_ = TileMode::kClamp;
  Matrix localMatrix_;
};

}  // namespace corvalynth::gfx
