#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "sdk/src/common/util/Version.h"
#include "ui/core/Property.h"

namespace corvalynth {
class PluginRepository;
}

namespace corvalynth::ui {

class Label;

// The newest release that is not a preview; 0 when the index holds previews
// alone (the screens then know no latest release).
PackedVersion latestStableVersion(const PluginRepository& repository);

// A label that shows its text as it is, never as mark-up: for texts from the
// release index, the server or the system.
boost::shared_ptr<Label> literalLabel(const std::wstring& text);

}  // namespace corvalynth::ui
