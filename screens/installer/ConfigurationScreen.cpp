#include "screens/installer/ConfigurationScreen.h"

namespace corvalynth::ui {

ConfigurationScreen::ConfigurationScreen(const std::wstring&, const std::wstring&, const Configuration& configuration_,
                                         bool)
    : configuration(configuration_) {
  setBackgroundColor(0xFF222222);
}

ConfigurationScreen::~ConfigurationScreen() = default;

}  // namespace corvalynth::ui
