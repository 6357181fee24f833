#include "screens/installer/InstallerEnvironment.h"

#include "foundation/ApplicationLoop.h"

namespace corvalynth::ui {

InstallerEnvironment& installerEnvironment() {
  static InstallerEnvironment environment{
      {},
      [](bool) { return false; },
      [] { return false; },
      {},
      [] { corvalynth::stopApplication(); },
  };
  return environment;
}

}  // namespace corvalynth::ui
