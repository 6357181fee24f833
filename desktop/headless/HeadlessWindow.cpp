/*
 * Stands in for the native window in tests. The object serves as its own native operations and
 * records each request in its fields. Desktop events reach the core only when the test calls
 * serveFrame or closeFromDesktop. The open_, position_ and size_ fields feed windowFrame,
 * viewScale and warpPointer.
 */
#include "desktop/headless/HeadlessWindow.h"

#include "desktop/window/ScreenGeometry.h"

namespace corvalynth::platform {

// The core gets this object as its native operations, so its calls land in the overrides below.
HeadlessWindow::HeadlessWindow() : CoreWindow(static_cast<WindowNativeOps&>(*this)) {}

HeadlessWindow::~HeadlessWindow() {
  shutDown();
}

bool HeadlessWindow::showCursor() {
  const bool done = CoreWindow::showCursor();
  // The mirror is read back from the core after the call, so it stays correct even when the core
  // refused the change.
  cursorHidden = isCursorHidden();
  return done;
}

bool HeadlessWindow::hideCursor() {
  const bool done = CoreWindow::hideCursor();
  cursorHidden = isCursorHidden();
  return done;
}

void HeadlessWindow::setHighResolution(bool on) {
  highResolution = on;
  CoreWindow::setHighResolution(on);
}

std::optional<Error> HeadlessWindow::doFileDrag(const std::vector<std::string>& paths) {
  fileDrags.push_back(paths);
  return CoreWindow::doFileDrag(paths);
}

bool HeadlessWindow::serveFrame(float seconds) {
  // Fires the frame timer only while the core wants a frame. A false result tells the test that no
  // frame was served.
  if (!wantsFrame()) return false;
  frameTimerFired(seconds);
  return true;
}

void HeadlessWindow::closeFromDesktop() {
  // This guard stops a second close, or a close after closeWindow, from notifying the core twice.
  if (!open_) return;
  open_ = false;
  nativeWindowClosed();
}

bool HeadlessWindow::openWindow(const NativeWindowSpec& spec) {
  open_ = true;
  ++openedWindows;
  type = spec.type;
  flags = spec.flags;
  forwardsEvents = spec.forwardEventsToParent;
  size_ = spec.contentSize;
  minimumSize = spec.minimumSize;
  maximumSize = spec.maximumSize;
  return true;
}

void HeadlessWindow::closeWindow() {
  if (!open_) return;
  open_ = false;
  // The desktop's close notice; an embedded view sends none.
  if (type != Embedded) nativeWindowClosed();
}

bool HeadlessWindow::setWindowTitle(const std::wstring& text) {
  title = text;
  return true;
}

void HeadlessWindow::activateWindow() {
  ++activations;
  keyWindowChanged(true);
}

gfx::Rect HeadlessWindow::windowFrame() const {
  // For example, 800x600 content with 0x28 decorations gives an 800x628 frame at position_.
  return gfx::Rect::MakeXYWH(position_.x, position_.y, size_.width + decorations.width,
                             size_.height + decorations.height);
}

float HeadlessWindow::viewScale() const {
  // Returns 0 when closed, when the view is not in a window, or when there are no monitors.
  // Otherwise it uses the monitor holding position_, or the first monitor.
  if (!open_ || !viewInWindow || monitors.empty()) return 0;
  const Monitor* monitor = screen_geometry::monitorContaining(monitors, position_);
  return (monitor ? *monitor : monitors.front()).backingScale;
}

void HeadlessWindow::setViewCursor(const ui::MouseCursor& shown) {
  // The blank cursor is not recorded, so cursor keeps the last visible one.
  if (shown == blankCursor()) return;
  cursor = shown;
  cursorHistory.push_back(shown);
}

std::optional<gfx::Point> HeadlessWindow::warpPointer(gfx::Point target) {
  const float scale = getBackingScale();
  // Records view-relative backing pixels. Target (110,60) with position_ (100,50) at scale 2 gives
  // (20,20).
  warps.push_back({(target.x - position_.x) * scale, (target.y - position_.y) * scale});
  return target;
}

std::wstring HeadlessWindow::runFileDialog(const FileDialogRequest& request) {
  fileDialogs.push_back(request);
  // Answers are used up in queue order, one per dialog. Once the queue is empty, an empty answer
  // is returned.
  if (dialogAnswers.empty()) return {};
  std::wstring answer = dialogAnswers.front();
  dialogAnswers.pop_front();
  return answer;
}

}  // namespace corvalynth::platform
