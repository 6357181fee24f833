#pragma once

#include <memory>

#include "desktop/window/CoreWindow.h"
#include "desktop/window/WindowNativeOps.h"

namespace corvalynth::platform {

// The window on a Linux desktop: the core window over GTK 3. Each window
// kind is a GtkWindow (decorated; undecorated with an RGBA visual when
// borderless; child windows transient for their parent and closing with it)
// whose drawing area shows the frames and feeds pointer, key, focus, size
// and drag-and-drop signals into the core. GTK starts with the first window.
class UIWindowGtk : public CoreWindow, private WindowNativeOps {
 public:
  UIWindowGtk();
  ~UIWindowGtk() override;

  struct Parts;  // the GTK objects, defined with the code

 private:
  bool openWindow(const NativeWindowSpec& spec) override;
  void closeWindow() override;
  bool hasWindow() const override;
  void* nativeView() const override;
  bool setWindowTitle(const std::wstring& title) override;
  void setWindowIcon(const std::wstring& resourcePath) override;
  void activateWindow() override;
  gfx::Rect windowFrame() const override;
  gfx::Point viewOrigin() const override;
  void moveWindow(gfx::Point topLeft) override;
  gfx::Size frameDecorations() const override;
  void resizeView(gfx::Size size, gfx::Size minimum, gfx::Size maximum) override;
  std::vector<Monitor> screens() const override;
  float viewScale() const override;
  void setViewCursor(const ui::MouseCursor& cursor) override;
  std::optional<gfx::Point> warpPointer(gfx::Point target) override;
  std::wstring runFileDialog(const FileDialogRequest& request) override;
  void setWindowModal(bool modal) override;
  void armFrameTimer(double seconds) override;
  void cancelFrameTimer() override;
  void startTickTimer(int intervalMs) override;
  void stopTickTimer() override;
  void presentFrame(const gfx::Region& changed) override;
  void installMenus(const boost::shared_ptr<MenuItem>& programMenu,
                    const boost::shared_ptr<MenuItem>& windowMenu) override;
  void beginFileDrag(const std::vector<std::string>& paths) override;
  double monotonicSeconds() const override;

  std::unique_ptr<Parts> parts_;
};

}  // namespace corvalynth::platform
