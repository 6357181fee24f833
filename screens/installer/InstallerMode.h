#pragma once

#include <cstdint>

namespace corvalynth::ui {

namespace modes {
// What the installer window shows; the controller's setMode is the only way
// to change it. The values are fixed: tables are indexed by them.
enum InstallerMode : std::int32_t {
  idle = 0,                // the main list, nothing selected
  installSelection = 1,    // the main list, choosing what to install
  uninstallSelection = 2,  // the main list, choosing what to remove
  update = 3,              // the update screen
  working = 5,             // tasks queued or running
  configuration = 6,       // the configuration screen
  eula = 8,                // the licence agreement
  loading = 9,             // the release index loads behind the overlay
  diagnostics = 10,        // the support report
  repair = 11,             // the repair screen
};
// One more than the highest mode: the size of a table indexed by mode.
inline constexpr int count = 12;
}  // namespace modes

using modes::InstallerMode;

}  // namespace corvalynth::ui
