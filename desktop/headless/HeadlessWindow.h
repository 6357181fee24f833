#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "desktop/window/CoreWindow.h"
#include "desktop/window/WindowNativeOps.h"
#include "gfx/Rect.h"
#include "gfx/Region.h"
#include "gfx/Surface.h"
#include "ui/core/MouseCursor.h"

namespace corvalynth::platform {

// A window without a display, for tests: the core window over native
// operations that happen in memory. It keeps a fake clock and fake
// monitors, renders the UI's frames into the core's back buffer, records
// what the UI and the program asked of it (cursor, title, position, warps,
// dialogs, menus, timers) and answers file dialogs from a script. Frames are
// served by serveFrame, which a test calls (the test driver steps the clock
// and serves them); input may go through the core's entry points.
class HeadlessWindow : public CoreWindow, private WindowNativeOps {
 public:
  using Monitor = platform::Monitor;
  using FileDialog = FileDialogRequest;

  HeadlessWindow();
  ~HeadlessWindow() override;

  bool showCursor() override;
  bool hideCursor() override;
  void setHighResolution(bool on) override;
  std::optional<Error> doFileDrag(const std::vector<std::string>& paths) override;

  // Frames: whether the frame timer is armed (something is invalid or an
  // animation asked for a frame).
  bool wantsFrame() const { return frameTimerArmed(); }
  // The desktop closes the window (as when its parent window goes away).
  void closeFromDesktop();
  // Fires the armed frame timer with the given interval; false when none is armed.
  bool serveFrame(float seconds);
  // The rendered frame, sized to the UI's surface size; empty until created.
  const boost::shared_ptr<gfx::Surface>& surface() const { return backBuffer(); }
  std::int32_t framesDrawn() const { return framesDrawn_; }

  // The fake clock (milliseconds), moved only by advanceClock.
  std::int64_t now() const { return nowMs_; }
  void advanceClock(std::int64_t ms) { nowMs_ += ms; }
  std::function<std::int64_t()> clock() const {
    return [this] { return nowMs_; };
  }

  // The fake monitors; the first is the primary one.
  std::vector<Monitor> monitors{{{0, 0, 1600, 900}, {0, 25, 1600, 900}, 1}};

  // What was asked of the window.
  std::wstring title;
  std::wstring icon;
  ui::MouseCursor cursor;  // the cursor shown last while it was not hidden
  std::vector<ui::MouseCursor> cursorHistory;
  bool cursorHidden = false;
  std::vector<gfx::Point> warps;  // device pixels of the view, in order
  std::int32_t activations = 0;
  WindowType type = Normal;
  WindowFlags flags = NoFlags;
  bool highResolution = true;
  bool forwardsEvents = false;
  std::vector<FileDialog> fileDialogs;
  std::vector<std::vector<std::string>> fileDrags;
  std::vector<std::vector<std::string>> startedFileDrags;  // drags the view began
  std::vector<boost::shared_ptr<MenuItem>> menus;  // the program's and the window's menu
  std::int32_t frameTimersArmed = 0;
  bool tickTimerRunning = false;
  std::int32_t openedWindows = 0;
  // The bounds of the user's resizing the desktop was given last (points).
  gfx::Size minimumSize;
  gfx::Size maximumSize;
  // What the window's frame adds around the view (a title bar, say).
  gfx::Size decorations{0, 0};
  // Whether the window holds the program's input for a modal loop.
  bool modal = false;
  // Whether the view sits in a window; a view without one has no scale.
  bool viewInWindow = true;
  // Answers of the file dialogs, taken in order; empty (cancelled) when none is left.
  std::deque<std::wstring> dialogAnswers;
  // The clipboard of the headless desktop (installed as the program's
  // clipboard while a test driver lives); refuses writes when set.
  std::wstring clipboard;
  bool clipboardRefuses = false;

 private:
  // The native side, in memory.
  bool openWindow(const NativeWindowSpec& spec) override;
  void closeWindow() override;
  bool hasWindow() const override { return open_ && type != Embedded; }
  void* nativeView() const override { return open_ ? const_cast<HeadlessWindow*>(this) : nullptr; }
  bool setWindowTitle(const std::wstring& text) override;
  void setWindowIcon(const std::wstring& resourcePath) override { icon = resourcePath; }
  void activateWindow() override;
  gfx::Rect windowFrame() const override;
  gfx::Point viewOrigin() const override { return position_; }
  void moveWindow(gfx::Point topLeft) override { position_ = topLeft; }
  gfx::Size frameDecorations() const override { return decorations; }
  void resizeView(gfx::Size size, gfx::Size minimum, gfx::Size maximum) override {
    size_ = size;
    minimumSize = minimum;
    maximumSize = maximum;
  }
  std::vector<Monitor> screens() const override { return monitors; }
  float viewScale() const override;
  void setViewCursor(const ui::MouseCursor& shown) override;
  std::optional<gfx::Point> warpPointer(gfx::Point target) override;
  std::wstring runFileDialog(const FileDialogRequest& request) override;
  void setWindowModal(bool on) override { modal = on; }
  void armFrameTimer(double) override { ++frameTimersArmed; }
  void cancelFrameTimer() override {}
  void startTickTimer(int) override { tickTimerRunning = true; }
  void stopTickTimer() override { tickTimerRunning = false; }
  void presentFrame(const gfx::Region&) override { ++framesDrawn_; }
  void installMenus(const boost::shared_ptr<MenuItem>& programMenu,
                    const boost::shared_ptr<MenuItem>& windowMenu) override {
    menus = {programMenu, windowMenu};
  }
  void beginFileDrag(const std::vector<std::string>& paths) override { startedFileDrags.push_back(paths); }
  double monotonicSeconds() const override { return static_cast<double>(nowMs_) / 1000.0; }

  bool open_ = false;
  gfx::Point position_;
  gfx::Size size_;
  std::int32_t framesDrawn_ = 0;
  std::int64_t nowMs_ = 0;
};

}  // namespace corvalynth::platform
