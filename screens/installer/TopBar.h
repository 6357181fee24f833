#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "ui/core/UIComponent.h"

namespace corvalynth {
class PluginRepository;
}

namespace corvalynth::ui {

class Spraxel;

// The strip across the top of the installer window: the mode tabs on the
// left and the tool buttons on the right, mirroring the controller's mode.
class TopBar : public UIComponent {
 public:
  TopBar(const boost::shared_ptr<Spraxel>& controller, boost::shared_ptr<PluginRepository> repository);
  ~TopBar() override;

  // Recomputes what the bar shows from the controller and the repository.
  void refresh();

 private:
  boost::weak_ptr<Spraxel> controller;
  boost::shared_ptr<PluginRepository> repository;
};

}  // namespace corvalynth::ui
