#pragma once

namespace corvalynth::platform {

// Before any thread starts: GTK is told not to use OpenGL ("GDK_GL=disable",
// unless the variable is set already). The windows paint a raster frame with
// Cairo and never draw with OpenGL, but GDK would otherwise load the system's
// GL driver while it opens the display, a good part of the time to the first
// window.
void prepareGtkEnvironment();

// Whether prepareGtkEnvironment set "GDK_GL": programs the desktop starts for
// us must not inherit it.
bool isOpenGlTurnedOffForGtk();

// Sets GTK up on its X11 back end the first time a window or dialog needs it
// (under Wayland, XWayland serves: positions, pointer warps and XDND need
// X11). False when no display can be opened; the quiet mode never calls it.
bool startGtk();

}  // namespace corvalynth::platform
