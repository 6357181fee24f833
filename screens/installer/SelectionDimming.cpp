/*
 * Computes the colour filter that dims a component by selection level, and the linear timing of
 * that level's animation. VersionItem feeds animatedLevel into applySelectionDimming each frame
 * while levelAnimationRunning holds.
 */
#include "screens/installer/SelectionDimming.h"

#include <algorithm>

#include "gfx/Paint.h"
#include "ui/core/ColorTable.h"
#include "ui/core/StyleKeys.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

void applySelectionDimming(UIComponent& component, float level) {
  if (level == 1) {
    component.clearLayerPaint();
    return;
  }
  ColorMatrix matrix = component.getStyles().valueOf<styles::DisabledColorMatrix>();
  for (std::size_t i = 0; i < matrix.size(); ++i) {
    // Positions 0, 6, 12 and 18 are the diagonal of the 4x5 matrix. For example, a dimmed diagonal
    // entry of 0.3 at level 0.5 becomes 0.3 + 0.7 × 0.5 = 0.65.
    const float identity = (i == 0 || i == 6 || i == 12 || i == 18) ? 1.0f : 0.0f;
    matrix[i] += (identity - matrix[i]) * level;
  }
  gfx::Paint paint;
  paint.setColorFilter(gfx::ColorFilter::MakeMatrix(matrix));
  component.setLayerPaint(paint);
}

float animatedLevel(float start, float target, float durationSeconds, std::int64_t startTimeMs, std::int64_t now) {
  float t = 1;
  if (durationSeconds > 0) {
    // For example, 50 ms into a 0.1 s animation gives t = 0.5, and a now earlier than startTimeMs
    // clamps t to 0.
    t = std::clamp(static_cast<float>(now - startTimeMs) * 0.001f / durationSeconds, 0.0f, 1.0f);
  }
  return start + (target - start) * t;
}

bool levelAnimationRunning(float durationSeconds, std::int64_t startTimeMs, std::int64_t now) {
  return durationSeconds > 0 && static_cast<float>(now - startTimeMs) * 0.001f < durationSeconds;
}

}  // namespace corvalynth::ui
