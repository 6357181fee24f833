#pragma once

#include <boost/shared_ptr.hpp>
#include <set>

namespace corvalynth {
class Plugin;
}

namespace corvalynth::ui {

// What the repair screen asks of the application controller: reinstall the
// plug-ins whose installation lacks files. The controller implements it, so
// that the screen does not depend on the controller's own library.
class RepairController {
 public:
  virtual ~RepairController() = default;

  // Queues the reinstallation of each plug-in at the installed core release
  // and leaves the repair screen for the working mode.
  virtual void reinstallPlugins(const std::set<boost::shared_ptr<Plugin>>& plugins) = 0;
};

}  // namespace corvalynth::ui
