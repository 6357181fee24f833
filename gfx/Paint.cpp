/*
 * Converts a float alpha to 0..255: NaN counts as 0, other values clamp and round, so 0.5 gives
 * 128.
 */
#include "gfx/Paint.h"

#include <algorithm>
#include <cmath>

namespace corvalynth::gfx {

void Paint::setAlphaf(float alpha) {
  if (std::isnan(alpha)) alpha = 0;
  setAlpha(static_cast<unsigned>(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255.0f)));
}

}  // namespace corvalynth::gfx
