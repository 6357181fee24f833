#pragma once

#include <boost/shared_ptr.hpp>

namespace corvalynth::ui {

class UIComponent;

// The layer that dims the whole window with a "Loading..." indicator while
// the release index loads; collapsed when made.
boost::shared_ptr<UIComponent> makeLoadingOverlay();

}  // namespace corvalynth::ui
