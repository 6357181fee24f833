#pragma once

#include "sdk/src/common/util/Version.h"

namespace corvalynth {
class PluginRepository;
}

namespace corvalynth::ui {

class TextButton;

// The newest release that is not a preview; 0 when the index holds previews
// alone (the screens then know no latest release).
PackedVersion latestStableVersion(const PluginRepository& repository);

// Writes the button's enabled property when it differs.
void setButtonEnabled(TextButton& button, bool enabled);

}  // namespace corvalynth::ui
