#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/window/ClickCounter.h"
#include "desktop/window/DropTarget.h"
#include "desktop/window/WindowNativeOps.h"
#include "foundation/loop/NestedLoop.h"
#include "gfx/Region.h"
#include "gfx/Surface.h"
#include "platform/UIWindow.h"
#include "ui/core/MouseCursor.h"

namespace corvalynth::platform {

// A UIWindow made of platform-neutral rules over a back end's native
// operations: position and screen conversions, the after-event update with
// pointer warps, keyboard focus, the resize clamp, the close flow, the frame
// loop and its back buffer, and drag and drop. Back ends translate their
// desktop's events into the entry points below (main thread only).
//
// Frames are drawn only while something is invalid or an animation asked for
// one: a refresh or a frame request arms the one-shot frame timer, and an
// idle window arms nothing. The 1 ms tick runs only while `tick` has a
// listener.
class CoreWindow : public UIWindow {
 public:
  // The first frame's interval, and the frame timer's delay.
  static constexpr float kFirstFrameSeconds = 0.016666668f;
  static constexpr double kFrameDelaySeconds = static_cast<double>(1.0f / 60.0f);
  static constexpr int kTickIntervalMs = 1;

  explicit CoreWindow(WindowNativeOps& ops);
  ~CoreWindow() override;

  bool setTitle(const std::wstring& title) override;
  void setIcon(const std::wstring& resourcePath) override;
  bool setMenu(const boost::shared_ptr<MenuItem>& menu) override;
  std::wstring openFileDialog(const std::wstring& unused, const std::wstring& fileType,
                              const std::wstring& title) override;
  std::wstring saveFileDialog(const std::wstring& proposedName, const std::wstring& unused,
                              const std::wstring& fileType, const std::wstring& title) override;
  bool activate() override;
  bool center() override;
  bool ensureOnScreen(gfx::Point anchor, bool useAnchor) override;
  bool warpMouse(float& x, float& y) override;
  bool showCursor() override;
  bool hideCursor() override;
  void create(WindowType type, WindowFlags flags, void* parentView, const boost::shared_ptr<ui::UI>& ui) override;
  void close() override;
  bool isCreated() const override { return native_ != nullptr; }
  // Runs a loop of its own until the window closes; other windows of the
  // program take no input meanwhile. Nothing on a window that is not created,
  // has no window of its own, or runs the loop already.
  void runModal() override;
  bool isRunningModal() const { return modalLoop_ != nullptr; }
  gfx::Point getPosition() const override;
  gfx::Point uiToScreen(gfx::Point uiPoint) const override;
  void setPosition(gfx::Point topLeft) override;
  gfx::Size getMaxScreenSize() const override;
  void* getNativeView() const override;
  boost::shared_ptr<ui::UI> getUI() const override;
  float getBackingScale() const override;
  void setHighResolution(bool on) override;
  void setForwardEventsToParent(bool on) override { forwardEventsToParent_ = on; }
  std::optional<Error> doFileDrag(const std::vector<std::string>& paths) override;

  // Adds device pixels to the next frame and arms the frame timer.
  virtual void refresh(const gfx::Region& region);

  // --- input from the back end; view points from the view's top-left ---
  void pointerMoved(gfx::Point viewPoint, ui::ModifierKeys modifiers, bool tablet = false);
  // Button 0 left, 1 right; clickCount as counted by clickCounter().
  void buttonPressed(int button, int clickCount, bool tablet = false);
  void buttonReleased(int button, bool tablet = false);
  void pointerLeft(bool buttonHeld);
  // Precise deltas (pixels) are scaled to lines; line deltas pass unchanged.
  void wheelTurned(gfx::Vector delta, bool precise, bool directionInverted);
  // A key press with its typed characters; whether the UI handled it.
  bool keyPressed(std::uint32_t macKeyCode, const std::u32string& characters, ui::ModifierKeys modifiers);
  // The same key press offered before the menus see it: no characters, no
  // update pass; a combination the UI handles is taken from the menus.
  bool keyEquivalentPressed(std::uint32_t macKeyCode, ui::ModifierKeys modifiers);
  bool keyReleased(std::uint32_t macKeyCode, ui::ModifierKeys modifiers);
  void modifiersChanged(ui::ModifierKeys modifiers);
  // The native window became (or stopped being) the one with the keyboard.
  void keyWindowChanged(bool isKey);
  // The user asked to close (close button, window manager).
  void userRequestedClose();
  // The native window went away (its own close, or its parent's).
  void nativeWindowClosed();
  // The view now has this size (points).
  void viewResized(gfx::Size points);
  void backingScaleChanged();
  // The frame timer fired: a frame with the time since the previous one
  // (the first one gets kFirstFrameSeconds), or with the given interval.
  void frameTimerFired();
  void frameTimerFired(float seconds);
  void tickTimerFired();

  // --- drag and drop ---
  DragOperation dragEntered(const std::vector<std::string>& files);
  DragOperation dragMoved(gfx::Point viewPoint);
  // A drag left the view. Some desktops announce a leave just before the
  // drop, so the meta mode ends only at dragLeaveSettled, unless a drop
  // came in between.
  void dragLeft();
  void dragLeaveSettled();
  bool dropped(gfx::Point viewPoint);
  void dragEnded();
  void ownFileDragMoved(ui::ModifierKeys modifiers);
  void ownFileDragEnded();

  // One frame with the given interval: animation, update pass, and the dirty
  // region rendered into the back buffer. Whether pixels were painted.
  bool displayFrame(float seconds);

  // --- state, for back ends and tests ---
  const boost::shared_ptr<gfx::Surface>& backBuffer() const { return backBuffer_; }
  const gfx::Region& dirtyRegion() const { return dirtyRegion_; }
  const gfx::Region& lastPainted() const { return lastPainted_; }
  bool frameTimerArmed() const { return frameTimerArmed_; }
  // Frames that painted pixels since the window object was made.
  std::int32_t framesPainted() const { return framesPainted_; }
  bool hasKeyFocus() const { return keyFocus_; }
  bool isOpaque() const { return opaque_; }
  bool isCursorHidden() const { return native_ && native_->cursorHidden; }
  const ui::MouseCursor& currentCursor() const;
  const ui::MouseCursor& blankCursor() const { return blankCursor_; }
  const boost::shared_ptr<ui::OSDragDropMetaModePayload>& dragPayload() const { return payload_; }
  bool ownFileDragRunning() const { return ownFileDrag_; }
  ClickCounter& clickCounter() { return clickCounter_; }
  // Device pixels of the view for a view point.
  gfx::Point toPixels(gfx::Point viewPoint) const;

 protected:
  // Closes a created window and tells subscribers, once; derived windows
  // call it first in their destructor, while their native side still lives.
  void shutDown();

 private:
  struct Native {
    boost::shared_ptr<ui::UI> ui;
    ui::MouseCursor cursor;
    bool cursorHidden = false;
    WindowType type = Normal;
    WindowFlags flags = NoFlags;
  };

  boost::shared_ptr<ui::UI> liveUI() const { return native_ ? native_->ui : nullptr; }
  void afterEvent();
  void applyCursor();
  // The view's size in points and what the user may resize it to: for a
  // resizable window the root's content and maximum sizes, fitted to the
  // work area of `screen` when there is one; for others the size itself.
  ViewSizeLimits viewSizeLimits(const Monitor* screen) const;
  // The view's size in points now, from the UI's surface.
  gfx::Size viewSize() const;
  // The monitor the window lies on; the primary one when it touches none.
  static const Monitor* screenOfWindow(const std::vector<Monitor>& monitors, const gfx::Rect& frame);
  // Shrinks a resizable window to what `screen`'s work area has room for;
  // the window's frame with its new size.
  gfx::Rect fitToScreen(const Monitor* screen);
  // The root follows a view size the window itself chose.
  void followViewSize(gfx::Size points);
  void onSizeChanged();
  void onCursorChanged(const ui::MouseCursor& cursor);
  void scheduleFrame();
  void cancelFrame();
  bool allocateBackBuffer(gfx::ISize size);
  void startTimer();
  void stopTimer();
  void installMenus();
  std::wstring runDialog(const FileDialogRequest& request);
  void startPendingFileDrag();
  // The primary monitor's frame origin: screen points are measured from it.
  gfx::Point primaryOrigin() const;
  float screenScale() const;

  WindowNativeOps& ops_;
  std::unique_ptr<Native> native_;
  EventOwner subscriptions_;
  bool highResolution_ = true;
  bool forwardEventsToParent_ = false;
  gfx::Point warpPosition_;
  bool warpPending_ = false;
  boost::shared_ptr<MenuItem> menu_;
  std::optional<std::vector<std::string>> dragFiles_;
  ui::MouseCursor blankCursor_;

  // The view's record.
  boost::shared_ptr<ui::OSDragDropMetaModePayload> payload_;
  bool ownFileDrag_ = false;
  bool keyFocus_ = false;
  bool opaque_ = true;
  gfx::Region dirtyRegion_;
  gfx::Region lastPainted_;
  double lastFrameTime_ = 0;
  boost::shared_ptr<gfx::Surface> backBuffer_;
  bool frameTimerArmed_ = false;
  std::int32_t framesPainted_ = 0;
  bool tickRunning_ = false;
  bool leavePending_ = false;
  bool destroying_ = false;
  ClickCounter clickCounter_;
  NestedLoop* modalLoop_ = nullptr;
};

}  // namespace corvalynth::platform
