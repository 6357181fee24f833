// Which devices' pointer events reach the UI as a tablet's.
#include <gtest/gtest.h>

#include "desktop/gtk/GtkParts.h"
// After GoogleTest's headers: the X11 headers define None and Bool.
#include <gdk/gdkx.h>

namespace corvalynth::platform {
namespace {

TEST(GtkPointerSource, OnlyATabletsToolsAreTabletPointers) {
  struct Case {
    GdkInputSource source;
    bool tablet;
  };
  const Case cases[] = {
      {GDK_SOURCE_MOUSE, false},    {GDK_SOURCE_PEN, true},          {GDK_SOURCE_ERASER, true},
      {GDK_SOURCE_CURSOR, true},    {GDK_SOURCE_KEYBOARD, false},    {GDK_SOURCE_TOUCHSCREEN, false},
      {GDK_SOURCE_TOUCHPAD, false}, {GDK_SOURCE_TRACKPOINT, false},  {GDK_SOURCE_TABLET_PAD, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(gtk_parts::isTabletSource(c.source), c.tablet);
  }
  // An event made by program code has no device.
  GdkEvent* made = gdk_event_new(GDK_MOTION_NOTIFY);
  EXPECT_FALSE(gtk_parts::cameFromTablet(made));
  gdk_event_free(made);
}

// An input device of the kind `source`; `master` a pointer of its own
// (what the window system sends pointer events as), else a physical device.
GdkDevice* deviceOf(GdkInputSource source, bool master) {
  return GDK_DEVICE(g_object_new(GDK_TYPE_X11_DEVICE_XI2, "name", master ? "Virtual core pointer" : "Stylus",
                                 "type", master ? GDK_DEVICE_TYPE_MASTER : GDK_DEVICE_TYPE_SLAVE, "input-source",
                                 source, "has-cursor", master, "device-id", master ? 2 : 12, nullptr));
}

// On a desktop every pointer event comes as the core pointer's, whichever
// device made it: the device that made it (its source device) tells a pen
// from a mouse, never the pointer it moves.
TEST(GtkPointerSource, APensEventsComeAsTheCorePointersAndAreATablets) {
  struct Case {
    GdkInputSource pointer;
    GdkInputSource source;
    bool tablet;
  };
  const Case cases[] = {
      {GDK_SOURCE_MOUSE, GDK_SOURCE_PEN, true},
      {GDK_SOURCE_MOUSE, GDK_SOURCE_ERASER, true},
      {GDK_SOURCE_MOUSE, GDK_SOURCE_MOUSE, false},
      {GDK_SOURCE_PEN, GDK_SOURCE_MOUSE, false},  // a pointer that only looks like a pen, moved by a mouse
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pointer) + " moved by " + std::to_string(c.source));
    GdkDevice* pointer = deviceOf(c.pointer, true);
    GdkDevice* source = deviceOf(c.source, false);
    for (const GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      gdk_event_set_device(event, pointer);
      gdk_event_set_source_device(event, source);
      EXPECT_EQ(gtk_parts::cameFromTablet(event), c.tablet) << type;
      gdk_event_free(event);
    }
    g_object_unref(source);
    g_object_unref(pointer);
  }
}

}  // namespace
}  // namespace corvalynth::platform
