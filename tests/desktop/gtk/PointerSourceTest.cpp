// Which devices' pointer events reach the UI as a tablet's.
#include <gtest/gtest.h>

#include "desktop/gtk/GtkParts.h"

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

}  // namespace
}  // namespace corvalynth::platform
