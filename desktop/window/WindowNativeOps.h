#pragma once

#include <boost/shared_ptr.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/window/ScreenGeometry.h"
#include "gfx/Point.h"
#include "gfx/Rect.h"
#include "gfx/Region.h"
#include "platform/UIWindow.h"
#include "ui/core/MouseCursor.h"

namespace corvalynth::platform {

// What the core window asks the back end to make.
struct NativeWindowSpec {
  UIWindow::WindowType type = UIWindow::Normal;
  UIWindow::WindowFlags flags = UIWindow::NoFlags;
  void* parentView = nullptr;
  gfx::Size contentSize;  // points
  // What the user may resize the view to, from the start.
  gfx::Size minimumSize;
  gfx::Size maximumSize;
  bool opaque = true;
  bool forwardEventsToParent = false;
};

struct FileDialogRequest {
  bool save = false;
  std::wstring proposedName;
  std::wstring fileType;
  std::wstring title;
};

// The native side of a window: what only the desktop can do. The core
// window (CoreWindow) holds every rule and calls these; a back end (GTK, the
// headless test window) implements them and feeds its input events back
// into the core. Points are desktop points (top-left origin, y down).
class WindowNativeOps {
 public:
  // Makes and shows the window with a view of the requested size (an embedded
  // view goes into the parent view instead); false when it cannot.
  virtual bool openWindow(const NativeWindowSpec& spec) = 0;
  // Takes the window down. Its close notice reaches the core through
  // CoreWindow::nativeWindowClosed (an embedded view sends none).
  virtual void closeWindow() = 0;
  // False for an embedded view.
  virtual bool hasWindow() const = 0;
  virtual void* nativeView() const = 0;
  virtual bool setWindowTitle(const std::wstring& title) = 0;
  virtual void setWindowIcon(const std::wstring& resourcePath) = 0;
  // Raises the window and gives it the keyboard.
  virtual void activateWindow() = 0;
  // The whole window (decorations included) and the view's top-left corner.
  virtual gfx::Rect windowFrame() const = 0;
  virtual gfx::Point viewOrigin() const = 0;
  virtual void moveWindow(gfx::Point topLeft) = 0;
  // What the window's frame adds around the view (title bar, borders, menu
  // bar), in points; zero while the desktop has not told.
  virtual gfx::Size frameDecorations() const = 0;
  // Resizes the view, and the window around it, keeping its top-left corner;
  // `minimum` and `maximum` bound what the user may resize it to.
  virtual void resizeView(gfx::Size size, gfx::Size minimum, gfx::Size maximum) = 0;
  virtual std::vector<Monitor> screens() const = 0;
  // Device pixels per point of the view's window; 0 while it has none.
  virtual float viewScale() const = 0;
  virtual void setViewCursor(const ui::MouseCursor& cursor) = 0;
  // Moves the pointer; where it ended up, or none when it cannot be moved.
  virtual std::optional<gfx::Point> warpPointer(gfx::Point target) = 0;
  virtual std::wstring runFileDialog(const FileDialogRequest& request) = 0;
  // While a modal loop runs for the window, the program's other windows take
  // no input.
  virtual void setWindowModal(bool modal) = 0;
  // One-shot frame timer and repeating tick timer.
  virtual void armFrameTimer(double seconds) = 0;
  virtual void cancelFrameTimer() = 0;
  virtual void startTickTimer(int intervalMs) = 0;
  virtual void stopTickTimer() = 0;
  // The back buffer holds a new frame; `changed` are the device pixels that differ.
  virtual void presentFrame(const gfx::Region& changed) = 0;
  // The menus the window carries: the program's own menu (its shortcuts
  // work in every window) and the window's own; either may be empty.
  virtual void installMenus(const boost::shared_ptr<MenuItem>& programMenu,
                            const boost::shared_ptr<MenuItem>& windowMenu) = 0;
  virtual void beginFileDrag(const std::vector<std::string>& paths) = 0;
  // Monotonic time in seconds.
  virtual double monotonicSeconds() const = 0;

 protected:
  ~WindowNativeOps() = default;
};

}  // namespace corvalynth::platform
