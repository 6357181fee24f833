/*
 * Turns the elapsed time into a fade level and paints a component through a colour matrix blended
 * between its style's disabled matrix and the identity.
 */
#include "screens/installer/BrightnessFilter.h"

#include <algorithm>

#include "gfx/ColorFilter.h"
#include "gfx/Paint.h"
#include "ui/core/StyleKeys.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

float animatedLevel(float start, float target, float durationSeconds, std::int64_t startTimeMs, std::int64_t now) {
  float t = 1;
  if (durationSeconds > 0) {
    // Example: start 0, target 1, duration 0.25 s, started at 1000 ms, now 1100 ms gives t = 100 ×
    // 0.001 / 0.25 = 0.4, so the level is 0.4. Past the end, the clamp holds the level at
    // `target`.
    t = std::clamp(static_cast<float>(now - startTimeMs) * 0.001f / durationSeconds, 0.0f, 1.0f);
  }
  return start + (target - start) * t;
}

bool levelAnimationRunning(float durationSeconds, std::int64_t startTimeMs, std::int64_t now) {
  return durationSeconds > 0 && static_cast<float>(now - startTimeMs) * 0.001f < durationSeconds;
}

ColorMatrix blendTowardsIdentity(const ColorMatrix& dimmed, float level) {
  ColorMatrix blended{};
  for (std::size_t i = 0; i < blended.size(); ++i) {
    // Indices 0, 6, 12 and 18 get 1 and all others 0. With dimmed[0] = 0.5 and level 0.5, entry 0
    // becomes 0.5 + 0.5 × 0.5 = 0.75.
    const float identity = (i % 6 == 0 && i < 19) ? 1.0f : 0.0f;
    blended[i] = dimmed[i] + (identity - dimmed[i]) * level;
  }
  return blended;
}

void applyBrightness(UIComponent& target, const UIComponent& styleSource, float level) {
  // Only an exact 1 removes the layer paint; any other value, including values above 1, builds a
  // blended filter.
  if (level == 1) {
    target.clearLayerPaint();
    return;
  }
  const ColorMatrix dimmed = styleSource.getStyles().valueOf<styles::DisabledColorMatrix>();
  gfx::Paint paint;
  paint.setColorFilter(gfx::ColorFilter::MakeMatrix(blendTowardsIdentity(dimmed, level)));
  target.setLayerPaint(paint);
}

}  // namespace corvalynth::ui
