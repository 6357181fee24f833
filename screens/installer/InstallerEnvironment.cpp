#include "screens/installer/InstallerEnvironment.h"

#include "foundation/ApplicationLoop.h"
#include "screens/diagnostics/FixScreen.h"

namespace corvalynth::ui {

InstallerEnvironment& installerEnvironment() {
  static InstallerEnvironment environment{
      {},
      &FixScreen::scan,
      &FixScreen::hasIssues,
      [] { corvalynth::stopApplication(); },
  };
  return environment;
}

}  // namespace corvalynth::ui
