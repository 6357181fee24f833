#pragma once

#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

// The root of a UI's tree: fills the window; attached to its UI on
// construction without events.
class UIRoot : public UIComponent {
 public:
  explicit UIRoot(const boost::shared_ptr<UI>& owner) { attachAsRoot(owner); }
};

}  // namespace corvalynth::ui
