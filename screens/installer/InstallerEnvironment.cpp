/*
 * Builds the process-wide environment once, on first call, with no window maker, the repair
 * screen's scan and issue check, and the application loop's stop.
 */
#include "screens/installer/InstallerEnvironment.h"

#include "foundation/loop/ApplicationLoop.h"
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
