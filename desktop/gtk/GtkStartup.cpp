#include "desktop/gtk/GtkStartup.h"

#include <gtk/gtk.h>

namespace corvalynth::platform {

bool startGtk() {
  static bool backendChosen = false;
  if (!backendChosen) {
    gdk_set_allowed_backends("x11");
    backendChosen = true;
  }
  return gtk_init_check(nullptr, nullptr);
}

}  // namespace corvalynth::platform
