// The few calls that need GDK's X11 part, kept apart: its X headers define
// macros (None, Status, ...) that clash with ordinary names.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include "desktop/gtk/GtkParts.h"

namespace corvalynth::platform::gtk_parts {

guint32 serverTime(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(window);
}

}  // namespace corvalynth::platform::gtk_parts
