#pragma once

// Helpers of the GTK window shared between its source files; GTK headers
// stay inside desktop/gtk.
#include <gtk/gtk.h>

#include <boost/shared_ptr.hpp>

#include "desktop/window/MenuItem.h"
#include "ui/core/MouseCursor.h"

namespace corvalynth::platform::gtk_parts {

// The GDK cursor that shows a toolkit cursor on `display`: one per standard
// kind, kept for the life of the process; a bitmap cursor's own, kept with
// its record. Borrowed; null when none can be made.
GdkCursor* cursorFor(GdkDisplay* display, const ui::MouseCursor& cursor);

// A menu item's key equivalent as a GDK key and modifiers; false for an
// item without one, and for a key named by several characters.
bool acceleratorOf(const MenuItem& item, guint* key, GdkModifierType* modifiers);

// Fills a menu shell with the root's items (submenus included), their
// shortcuts put into `accelerators`. An activated item fires its MenuItem
// while the MenuItem lives (the widgets hold it weakly).
void fillMenu(GtkMenuShell* shell, const MenuItem& root, GtkAccelGroup* accelerators);

// Whether a pointer event came from a tablet: its pen, its eraser or its
// puck, as GDK tells the device that made the event (the source device, not
// the pointer it moves). False for an event without one.
bool isTabletSource(GdkInputSource source);
bool cameFromTablet(const GdkEvent* event);

// The X server's current time, for presenting a window (GDK_CURRENT_TIME
// off X11).
guint32 serverTime(GdkWindow* window);

// Makes the GTK clipboard the program's clipboard (once); its text is
// handed to the desktop's clipboard manager when the program ends.
void installGtkClipboard();

}  // namespace corvalynth::platform::gtk_parts
