#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "gfx/Rect.h"
#include "gfx/Region.h"
#include "gfx/Surface.h"
#include "platform/UIWindow.h"
#include "ui/core/MouseCursor.h"

namespace corvalynth::platform {

// A window without a display, for tests: it keeps a fake clock and fake
// monitors, renders the UI's frames into a raster surface, records what the
// UI and the program asked of it (cursor, title, position, warps, dialogs)
// and answers file dialogs from a script. Frames are served by serveFrame,
// which a test calls (the test driver steps the clock and serves them).
class HeadlessWindow : public UIWindow {
 public:
  struct Monitor {
    gfx::Rect frame;    // screen points
    gfx::Rect visible;  // the part windows may use
    float backingScale = 1;
  };
  struct FileDialog {
    bool save = false;
    std::wstring proposedName;
    std::wstring fileType;
    std::wstring title;
  };

  HeadlessWindow();
  ~HeadlessWindow() override;

  bool setTitle(const std::wstring& title) override;
  void setIcon(const std::wstring& resourcePath) override;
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
  bool isCreated() const override { return created_; }
  gfx::Point getPosition() const override { return position_; }
  gfx::Point uiToScreen(gfx::Point uiPoint) const override;
  void setPosition(gfx::Point topLeft) override;
  gfx::Size getMaxScreenSize() const override;
  boost::shared_ptr<ui::UI> getUI() const override { return ui_; }
  float getBackingScale() const override;
  void setHighResolution(bool on) override;
  std::optional<Error> doFileDrag(const std::vector<std::string>& paths) override;

  // Frames: whether something is invalid or an animation asked for a frame.
  bool wantsFrame() const;
  // One frame: animation frame, update pass, then the dirty region rendered
  // into the surface. Nothing when no frame is wanted; false then.
  bool serveFrame(float seconds);
  // The rendered frame, sized to the UI's surface size; empty until created.
  const boost::shared_ptr<gfx::Surface>& surface() const { return surface_; }
  std::int32_t framesDrawn() const { return framesDrawn_; }
  // The region painted by the last frame, device pixels.
  const gfx::Region& lastPainted() const { return lastPainted_; }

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
  ui::MouseCursor cursor;               // the cursor the UI last announced
  std::vector<ui::MouseCursor> cursorHistory;
  bool cursorHidden = false;
  std::vector<gfx::Point> warps;        // device pixels, in order
  std::int32_t activations = 0;
  WindowType type = Normal;
  WindowFlags flags = NoFlags;
  bool highResolution = true;
  std::vector<FileDialog> fileDialogs;
  std::vector<std::vector<std::string>> fileDrags;
  // Answers of the file dialogs, taken in order; empty (cancelled) when none is left.
  std::deque<std::wstring> dialogAnswers;
  // The clipboard of the headless desktop (installed as the program's
  // clipboard while a test driver lives); refuses writes when set.
  std::wstring clipboard;
  bool clipboardRefuses = false;

 private:
  const Monitor& monitorAt(gfx::Point screenPoint) const;
  // The window's size in screen points.
  gfx::Size pointSize() const;
  void onRepaintNeeded(const gfx::Region& region);
  void onSizeChanged();
  void onCursorChanged(ui::MouseCursor newCursor);
  std::wstring nextAnswer();

  bool created_ = false;
  boost::shared_ptr<ui::UI> ui_;
  EventOwner subscriptions_;
  gfx::Point position_;
  boost::shared_ptr<gfx::Surface> surface_;
  gfx::Region pending_;
  gfx::Region lastPainted_;
  bool frameRequested_ = false;
  std::int32_t framesDrawn_ = 0;
  std::int64_t nowMs_ = 0;
};

}  // namespace corvalynth::platform
