/*
 * Turns GTK's OpenGL off through GDK_GL once, remembering whether it set the variable, and starts
 * GTK on the X11 back end. The back end is chosen before gtk_init_check opens the display, and
 * init reports failure as false.
 */
#include "desktop/gtk/GtkStartup.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace corvalynth::platform {

namespace {

bool& openGlTurnedOff() {
  static bool turnedOff = false;
  return turnedOff;
}

}  // namespace

void prepareGtkEnvironment() {
  if (std::getenv("GDK_GL") != nullptr) return;  // the user's choice stands
  ::setenv("GDK_GL", "disable", 0);
  openGlTurnedOff() = true;
}

bool isOpenGlTurnedOffForGtk() {
  return openGlTurnedOff();
}

bool startGtk() {
  static bool backendChosen = false;
  if (!backendChosen) {
    gdk_set_allowed_backends("x11");
    backendChosen = true;
  }
  return gtk_init_check(nullptr, nullptr);
}

}  // namespace corvalynth::platform
