#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/UIComponent.h"

namespace corvalynth {
class PluginRepository;
}  // namespace corvalynth

namespace corvalynth::ui {

class UsageTester;
class Spraxel;

// The choice of a release of the plug-in bundle. It fires `done` when the
// user leaves it.
class UpdateScreen : public UIComponent {
 public:
  UpdateScreen(const boost::shared_ptr<Spraxel>& controller, boost::shared_ptr<PluginRepository> repository,
               boost::shared_ptr<UsageTester> usageTester);
  ~UpdateScreen() override;

  EventSlot<UpdateScreen&> done;

 private:
  boost::weak_ptr<Spraxel> controller;
  boost::shared_ptr<PluginRepository> repository;
  boost::shared_ptr<UsageTester> usageTester;
};

}  // namespace corvalynth::ui
