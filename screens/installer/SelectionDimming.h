#pragma once

namespace corvalynth::ui {

class UIComponent;

// Draws a component, children included, between its dimmed look (level 0:
// the disabled colour matrix in effect on it) and its full colours (level
// 1, drawn without a layer), blending the matrix towards the identity.
void applySelectionDimming(UIComponent& component, float level);

}  // namespace corvalynth::ui
