#pragma once

#include "sdk/src/common/util/Version.h"
#include "ui/core/UIComponent.h"

namespace corvalynth {
class PluginRepository;
}

namespace corvalynth::ui {

class TextButton;

// The newest release that is not a preview; 0 when the index holds previews
// alone (the screens then know no latest release).
PackedVersion latestStableVersion(const PluginRepository& repository);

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

// Writes the button's enabled property when it differs.
void setButtonEnabled(TextButton& button, bool enabled);

}  // namespace corvalynth::ui
