#pragma once

#include "sdk/src/common/util/Version.h"
#include "ui/core/Property.h"

namespace corvalynth {
class PluginRepository;
}

namespace corvalynth::ui {

// The newest release that is not a preview; 0 when the index holds previews
// alone (the screens then know no latest release).
PackedVersion latestStableVersion(const PluginRepository& repository);

}  // namespace corvalynth::ui
