#pragma once

#include <string>

#include "repository/Configuration.h"
#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

// The choice of the plug-in formats to install, on a private copy of the
// configuration: the first-run form (no Cancel) and the settings form.
// Accepting hands out a copy of the edited configuration; Cancel fires
// `closed`. The owner closes the screen.
class ConfigurationScreen : public UIComponent {
 public:
  ConfigurationScreen(const std::wstring& title, const std::wstring& acceptText, const Configuration& configuration,
                      bool cancellable);
  ~ConfigurationScreen() override;

  EventSlot<> closed;
  EventSlot<Configuration> accepted;

 private:
  Configuration configuration;
};

}  // namespace corvalynth::ui
