#pragma once

#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

// Writes a property member of a component when the value differs, then marks
// it changed and repaints; answers whether it changed. A refresh that finds
// everything as it was thus causes no layout and no painting.
template <typename T, typename V>
bool writeProperty(UIComponent& component, T& member, const V& value) {
  if (member == value) return false;
  member = value;
  component.markChanged(&member);
  component.repaint();
  return true;
}

}  // namespace corvalynth::ui
