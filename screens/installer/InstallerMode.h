#pragma once

#include <cstdint>

namespace corvalynth::ui {

// What the installer window shows; the controller's setMode is the only way
// to change it.
using InstallerMode = std::int32_t;

namespace modes {
inline constexpr InstallerMode idle = 0;                // the main list, nothing selected
inline constexpr InstallerMode installSelection = 1;    // the main list, choosing what to install
inline constexpr InstallerMode uninstallSelection = 2;  // the main list, choosing what to remove
inline constexpr InstallerMode update = 3;              // the update screen
inline constexpr InstallerMode working = 5;             // tasks queued or running
inline constexpr InstallerMode configuration = 6;       // the configuration screen
inline constexpr InstallerMode eula = 8;                // the licence agreement
inline constexpr InstallerMode loading = 9;             // the release index loads behind the overlay
inline constexpr InstallerMode diagnostics = 10;        // the support report
inline constexpr InstallerMode repair = 11;             // the repair screen
// One more than the highest mode: the size of a table indexed by mode.
inline constexpr int count = 12;
}  // namespace modes

}  // namespace corvalynth::ui
