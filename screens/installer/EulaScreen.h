#pragma once

#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

// The end-user licence agreement of "EULA.txt" under a heading, in a
// scrolling text area, with one "Accept" button.
class EulaScreen : public UIComponent {
 public:
  EulaScreen();
  ~EulaScreen() override;

  EventSlot<EulaScreen&> accepted;

 private:
  void onAccept();
};

}  // namespace corvalynth::ui
