#pragma once

#include <gtk/gtk.h>

#include <boost/shared_ptr.hpp>
#include <functional>
#include <string>
#include <vector>

#include "desktop/gtk/UIWindowGtk.h"
#include "gfx/Color.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::platform::display_test {

// The process's private X server (started once: GTK keeps its connection
// for the rest of the process) with GTK set up on it.
void startDisplay();

// Waits, with the main loop running, until the condition holds (20 s bound).
bool waitFor(const std::function<bool()>& condition);

// Runs xdotool with the arguments; its exit status, and its output when asked.
int xdotool(const std::vector<std::string>& arguments, std::string* output = nullptr);

// The X window id of a widget's toplevel, as xdotool takes it.
std::string windowId(GtkWidget* widget);

// Gives the window the keyboard the way a window manager would.
void focusWindow(GtkWidget* widget);

// Sends the toplevel WM_DELETE_WINDOW, as a window manager's close button does.
void requestClose(GtkWidget* widget);

// The colour of a pixel of the widget's window as the X server has it.
gfx::Color screenPixel(GtkWidget* widget, int x, int y);

// A tablet's pen on the test's X server: an input device of its own (a
// second master pointer, moved through its XTEST device) whose name GDK's X11
// back end takes for a pen, as it takes a real stylus by its name. It moves
// and clicks like xdotool does with the core pointer; the device goes with
// the object.
class TabletPen {
 public:
  TabletPen();  // throws when the X server has no XInput 2 or XTEST
  ~TabletPen();
  TabletPen(const TabletPen&) = delete;
  TabletPen& operator=(const TabletPen&) = delete;

  // To (x, y) of the widget's toplevel window, in pixels.
  void moveTo(GtkWidget* widget, int x, int y);
  void click();

 private:
  void* display_;  // the pen's own connection, whose client pointer it is
  int pointer_ = -1;
};

// A component that fills itself with one colour.
class Filled : public ui::UIComponent {
 public:
  explicit Filled(gfx::Color fill) : color(fill) {}
  void draw(gfx::Canvas& canvas) override;
  gfx::Color color;
};

// A GTK window showing a UI whose root is filled with `color`.
struct ShownWindow {
  ShownWindow(float width, float height, UIWindow::WindowType type = UIWindow::Normal,
              UIWindow::WindowFlags flags = UIWindow::NoFlags, void* parent = nullptr,
              gfx::Color color = 0xFF3366CC);
  GtkWidget* view() const { return static_cast<GtkWidget*>(window->getNativeView()); }

  boost::shared_ptr<ui::UI> ui;
  boost::shared_ptr<UIWindowGtk> window;
  boost::shared_ptr<Filled> fill;
};

}  // namespace corvalynth::platform::display_test
