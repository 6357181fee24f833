#pragma once

#include <cstdint>

namespace corvalynth::ui {

class UIComponent;

// Draws a component, children included, between its dimmed look (level 0:
// the disabled colour matrix in effect on it) and its full colours (level
// 1, drawn without a layer), blending the matrix towards the identity;
// levels below 0 go beyond the dimmed look.
void applySelectionDimming(UIComponent& component, float level);

// The level at `now` of a linear animation from `start` to `target` that
// began at `startTimeMs` (currentTimeMs) and lasts `durationSeconds`; a
// duration of 0 or less is already over.
float animatedLevel(float start, float target, float durationSeconds, std::int64_t startTimeMs, std::int64_t now);
// Whether that animation still runs at `now`.
bool levelAnimationRunning(float durationSeconds, std::int64_t startTimeMs, std::int64_t now);

}  // namespace corvalynth::ui
