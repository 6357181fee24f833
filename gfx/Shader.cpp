/*
 * Builds a linear gradient shader after checking its colour and position counts. It returns null
 * when a check fails.
 */
#include "gfx/Shader.h"

namespace corvalynth::gfx {

boost::shared_ptr<const Shader> Shader::MakeLinearGradient(Point start, Point end, std::vector<Color> colors,
                                                           std::vector<float> positions, TileMode mode,
                                                           const Matrix& localMatrix) {
  if (colors.size() < 2) return {};
  if (!positions.empty() && positions.size() != colors.size()) return {};
  if (positions.empty()) {
    // Evenly spaced stops, for example three colours give 0, 0.5 and 1.
    for (std::size_t i = 0; i < colors.size(); ++i) positions.push_back(float(i) / float(colors.size() - 1));
  }
  // Built as mutable so the fields can be set, then returned through the pointer-to-const result
  // type.
  boost::shared_ptr<Shader> shader(new Shader());
  shader->start_ = start;
  shader->end_ = end;
  shader->colors_ = std::move(colors);
  shader->positions_ = std::move(positions);
  shader->mode_ = mode;
  shader->localMatrix_ = localMatrix;
  return shader;
}

}  // namespace corvalynth::gfx
