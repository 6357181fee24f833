/*
 * Decides whether a pointer event came from a tablet by the kind of its source device. Pens,
 * erasers and pucks (GDK_SOURCE_CURSOR) count; mice, touchpads and touchscreens do not.
 */
#include "desktop/gtk/GtkParts.h"

namespace corvalynth::platform::gtk_parts {

bool isTabletSource(GdkInputSource source) {
  switch (source) {
    case GDK_SOURCE_PEN:
    case GDK_SOURCE_ERASER:
    case GDK_SOURCE_CURSOR: return true;
    default: return false;
  }
}

bool cameFromTablet(const GdkEvent* event) {
  GdkDevice* device = gdk_event_get_source_device(event);
  return device && isTabletSource(gdk_device_get_source(device));
}

}  // namespace corvalynth::platform::gtk_parts
