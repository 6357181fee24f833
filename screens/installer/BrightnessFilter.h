#pragma once

#include <cstdint>

#include "ui/core/ColorTable.h"

namespace corvalynth::ui {

class UIComponent;

// The brightness level of a tile or row that fades between its dimmed look
// (level 0: the disabled colour matrix) and its plain look (level 1).

// The level at `now` of a linear animation from `start` to `target` that
// began at `startTimeMs` and lasts `durationSeconds`; a duration of 0 or
// less is already over.
float animatedLevel(float start, float target, float durationSeconds, std::int64_t startTimeMs, std::int64_t now);

// Whether that animation still runs at `now`.
bool levelAnimationRunning(float durationSeconds, std::int64_t startTimeMs, std::int64_t now);

// The matrix blended towards the identity: level 0 gives `dimmed`, 1 the
// identity, levels below 0 go beyond `dimmed`.
ColorMatrix blendTowardsIdentity(const ColorMatrix& dimmed, float level);

// Paints `target` through the disabled colour matrix in effect on
// `styleSource`, blended to `level`; at exactly 1 the layer paint goes.
void applyBrightness(UIComponent& target, const UIComponent& styleSource, float level);

}  // namespace corvalynth::ui
