#include "screens/installer/EulaScreen.h"

namespace corvalynth::ui {

EulaScreen::EulaScreen() {
  setBackgroundColor(0xFF222222);
}

EulaScreen::~EulaScreen() = default;

void EulaScreen::onAccept() {
  accepted.emit(*this);
}

}  // namespace corvalynth::ui
