#pragma once

namespace corvalynth::platform {

// Sets GTK up on its X11 back end the first time a window or dialog needs it
// (under Wayland, XWayland serves: positions, pointer warps and XDND need
// X11). False when no display can be opened; the quiet mode never calls it.
bool startGtk();

}  // namespace corvalynth::platform
