#include "screens/installer/UpdateScreen.h"

#include "screens/installer/Spraxel.h"

namespace corvalynth::ui {

UpdateScreen::UpdateScreen(const boost::shared_ptr<Spraxel>& controller_,
                           boost::shared_ptr<PluginRepository> repository_,
                           boost::shared_ptr<UsageTester> usageTester_)
    : controller(controller_), repository(std::move(repository_)), usageTester(std::move(usageTester_)) {
  setBackgroundColor(0xFF222222);
}

UpdateScreen::~UpdateScreen() = default;

}  // namespace corvalynth::ui
