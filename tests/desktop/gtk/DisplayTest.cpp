/*
 * Helpers for the GTK display tests. They start one X server per process with GTK on it, run
 * xdotool against it, read pixels back and send close requests the way a window manager would.
 * TabletPen adds a second master pointer through XInput 2 on its own X connection and makes it
 * that connection's client pointer, so XTEST events sent on that connection move it. Its
 * destructor removes the master again. ShownWindow fills a UI's root with one Filled component and
 * waits until the window is mapped and has painted.
 */
#include "tests/desktop/gtk/DisplayTest.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "desktop/gtk/GtkStartup.h"
#include "gfx/Canvas.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/XWindows.h"

// Last: the X11 headers define macros (None, Status, …) that clash with others.
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <cstring>
#include <stdexcept>

namespace corvalynth::platform::display_test {

void startDisplay() {
  // Function-local static: the server starts on the first call and lives until the process exits,
  // while startGtk runs on every call.
  static test::VirtualDisplay display;
  if (!startGtk()) throw std::runtime_error("GTK could not start on " + display.name());
}

bool waitFor(const std::function<bool()>& condition) {
  return test::pumpMainLoopUntil(condition);
}

int xdotool(const std::vector<std::string>& arguments, std::string* output) {
  std::vector<std::string> command{"/usr/bin/xdotool"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // GDK's queued requests are flushed first, so xdotool sees every window and change the test has
  // already made.
  gdk_display_flush(gdk_display_get_default());
  return test::runProgram(command, output);
}

std::string windowId(GtkWidget* widget) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  // The sync makes sure the server has processed GDK's requests for this window before its id is
  // used elsewhere.
  gdk_display_sync(gdk_display_get_default());
  return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(toplevel)));
}

void focusWindow(GtkWidget* widget) {
  // A window must be mapped before it can take focus; afterwards the code waits until GTK itself
  // sees the focus, so later keys reach the widget.
  waitFor([&] { return gtk_widget_get_mapped(widget) != FALSE; });
  xdotool({"windowfocus", "--sync", windowId(widget)});
  waitFor([&] { return gtk_widget_has_focus(widget) && gtk_window_is_active(GTK_WINDOW(gtk_widget_get_toplevel(widget))); });
}

void requestClose(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  test::sendDeleteWindow(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window));
}

gfx::Color screenPixel(GtkWidget* widget, int x, int y) {
  gdk_display_sync(gdk_display_get_default());
  // A 1 x 1 read at (x, y); 0 is returned when GDK gives no pixbuf.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(widget), x, y, 1, 1);
  if (!shot) return 0;
  const guchar* p = gdk_pixbuf_read_pixels(shot);
  // Bytes 0 to 2 are red, green and blue, and alpha is forced to 0xFF, so an expected colour must
  // be opaque, like 0xFF3366CC.
  const gfx::Color color = gfx::ColorSetARGB(0xFF, p[0], p[1], p[2]);
  g_object_unref(shot);
  return color;
}

namespace {

constexpr char kPenName[] = "Corvalynth Test Pen";

::Display* xDisplay(void* display) {
  return static_cast<::Display*>(display);
}

}  // namespace

TabletPen::TabletPen() {
  startDisplay();
  ::Display* display = XOpenDisplay(nullptr);
  if (!display) throw std::runtime_error("no X server for the pen");
  display_ = display;
  // XIQueryVersion takes in the version the client supports, here 2.2, and writes back the
  // server's.
  int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success || !XTestQueryExtension(display, &event, &error, &major, &minor)) {
    XCloseDisplay(display);
    throw std::runtime_error("the X server has no XInput 2 or XTEST");
  }
  // The two True fields ask for the new master to send core events and to be enabled.
  XIAddMasterInfo add{XIAddMaster, const_cast<char*>(kPenName), True, True};
  XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
  XSync(display, False);
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllMasterDevices, &count);
  for (int i = 0; i < count; ++i) {
    // A prefix match, because the server names the new master's pointer and keyboard after
    // kPenName with a suffix; only the pointer's id is kept.
    if (std::strncmp(devices[i].name, kPenName, sizeof kPenName - 1) != 0) continue;
    if (devices[i].use == XIMasterPointer) pointer_ = devices[i].deviceid;
  }
  XIFreeDeviceInfo(devices);
  // pointer_ stays -1 when no matching master pointer was listed.
  if (pointer_ < 0) {
    XCloseDisplay(display);
    throw std::runtime_error("the pen's pointer was not made");
  }
  // What this connection fakes through XTEST moves the pen's pointer.
  XISetClientPointer(display, 0, pointer_);
  XSync(display, False);
}

TabletPen::~TabletPen() {
  ::Display* display = xDisplay(display_);
  // Removing the master leaves any devices attached to it floating.
  XIRemoveMasterInfo remove{XIRemoveMaster, pointer_, XIFloating, 0, 0};
  XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
  XSync(display, False);
  XCloseDisplay(display);
}

void TabletPen::moveTo(GtkWidget* widget, int x, int y) {
  gdk_display_sync(gdk_display_get_default());
  int left = 0, top = 0;
  // (x, y) are relative to the toplevel, so the toplevel's origin turns them into root
  // coordinates.
  gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(widget)), &left, &top);
  // Screen -1 lets XTEST use the current screen.
  XTestFakeMotionEvent(xDisplay(display_), -1, left + x, top + y, CurrentTime);
  XSync(xDisplay(display_), False);
}

void TabletPen::click() {
  XTestFakeButtonEvent(xDisplay(display_), 1, True, CurrentTime);
  XTestFakeButtonEvent(xDisplay(display_), 1, False, CurrentTime);
  XSync(xDisplay(display_), False);
}

void Filled::draw(gfx::Canvas& canvas) {
  canvas.drawColor(color);
}

ShownWindow::ShownWindow(float width, float height, UIWindow::WindowType type, UIWindow::WindowFlags flags,
                         void* parent, gfx::Color color)
    : ui(new ui::UI), window(new UIWindowGtk), fill(new Filled(color)) {
  startDisplay();
  ui->getRoot()->setFixedSize(width, height);
  ui->getRoot()->addChild(fill);
  fill->anchorTopLeft(0, 0);
  fill->anchorRight(0);
  fill->anchorBottom(0);
  window->create(type, flags, parent, ui);
  // Returns only once the native view exists, is mapped and has painted at least one frame, so
  // pixel reads see the fill.
  waitFor([&] { return view() && gtk_widget_get_mapped(view()) && window->framesPainted() > 0; });
}

}  // namespace corvalynth::platform::display_test
