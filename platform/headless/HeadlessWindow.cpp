/*
 * Implements the test window. create binds a UI, subscribes to its repaint, animation, size and
 * cursor signals under subscriptions_, makes a raster surface and invalidates the whole root.
 * Repaint regions gather in pending_ until serveFrame runs an animation frame and an update pass
 * and renders them into the surface. Geometry comes from the fake monitors and the stored
 * position; the program's requests land in public fields, and file dialogs take their answers from
 * dialogAnswers. close undoes the binding and drops pending work.
 */
#include "platform/headless/HeadlessWindow.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "gfx/Canvas.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::platform {

// A fresh shared int used only as an owner key: every UI subscription is registered under it, and
// close disconnects by that key.
HeadlessWindow::HeadlessWindow() : subscriptions_(boost::make_shared<int>(0)) {}

HeadlessWindow::~HeadlessWindow() {
  // A window destroyed while created is closed and then fires closed; close alone never emits
  // closed.
  if (created_) {
    close();
    closed.emit(*this);
  }
}

bool HeadlessWindow::setTitle(const std::wstring& text) {
  // The title is recorded only while created, as a window without a native window has nothing to
  // title.
  if (!created_) return false;
  title = text;
  return true;
}

void HeadlessWindow::setIcon(const std::wstring& resourcePath) {
  // Recorded even before create.
  icon = resourcePath;
}

std::wstring HeadlessWindow::nextAnswer() {
  // Answers are taken front first; when none is left the empty answer reads as cancelled.
  if (dialogAnswers.empty()) return {};
  std::wstring answer = dialogAnswers.front();
  dialogAnswers.pop_front();
  return answer;
}

std::wstring HeadlessWindow::openFileDialog(const std::wstring&, const std::wstring& fileType,
                                            const std::wstring& dialogTitle) {
  if (!created_) return {};
  // Each dialog is recorded before answering, so a test sees what was asked even when the answer
  // is empty; an open dialog records no proposed name.
  fileDialogs.push_back({false, {}, fileType, dialogTitle});
  return nextAnswer();
}

std::wstring HeadlessWindow::saveFileDialog(const std::wstring& proposedName, const std::wstring&,
                                            const std::wstring& fileType, const std::wstring& dialogTitle) {
  if (!created_) return {};
  fileDialogs.push_back({true, proposedName, fileType, dialogTitle});
  return nextAnswer();
}

bool HeadlessWindow::activate() {
  if (!created_) return false;
  ++activations;
  return true;
}

gfx::Size HeadlessWindow::pointSize() const {
  if (!ui_) return {};
  const gfx::ISize pixels = ui_->getSurfaceSize();
  const float scale = getBackingScale();
  // Surface pixels divided by the backing scale: 1600 by 900 pixels at scale 2 gives 800 by 450
  // points.
  return {static_cast<float>(pixels.width) / scale, static_cast<float>(pixels.height) / scale};
}

const HeadlessWindow::Monitor& HeadlessWindow::monitorAt(gfx::Point screenPoint) const {
  for (const Monitor& monitor : monitors) {
    // The first monitor whose frame holds the point wins; a point on no monitor falls back to the
    // primary. Callers check that monitors is not empty first.
    if (monitor.frame.contains(screenPoint.x, screenPoint.y)) return monitor;
  }
  return monitors.front();
}

bool HeadlessWindow::center() {
  if (!created_ || monitors.empty()) return false;
  const gfx::Rect area = monitors.front().visible;
  const gfx::Size size = pointSize();
  // Centred in the primary's visible area: an area 1600 points wide from left 0 and a window 800
  // wide give x 400.
  position_ = {area.left + (area.width() - size.width) / 2, area.top + (area.height() - size.height) / 2};
  return true;
}

bool HeadlessWindow::ensureOnScreen(gfx::Point anchor, bool useAnchor) {
  if (!created_ || monitors.empty()) return false;
  // The probe picks the monitor: the anchor converted to screen points, else the current top-left
  // corner.
  const gfx::Point probe = useAnchor ? uiToScreen(anchor) : position_;
  const gfx::Rect area = monitorAt(probe).visible;
  const gfx::Size size = pointSize();
  // min then max, so a window larger than the area is pinned to its left (or top) edge; with right
  // 1600, width 400 and x 1500, x becomes 1200.
  position_.x = std::max(area.left, std::min(position_.x, area.right - size.width));
  position_.y = std::max(area.top, std::min(position_.y, area.bottom - size.height));
  return true;
}

bool HeadlessWindow::warpMouse(float& x, float& y) {
  if (!created_) return false;
  // Recorded as given; x and y stay unchanged, as if the pointer landed exactly there.
  warps.push_back({x, y});
  return true;
}

bool HeadlessWindow::showCursor() {
  if (!created_) return false;
  cursorHidden = false;
  return true;
}

bool HeadlessWindow::hideCursor() {
  if (!created_) return false;
  cursorHidden = true;
  return true;
}

void HeadlessWindow::create(WindowType windowType, WindowFlags windowFlags, void*,
                            const boost::shared_ptr<ui::UI>& ui) {
  // A second create, or a null UI, is ignored.
  if (created_ || !ui) return;
  created_ = true;
  type = windowType;
  flags = windowFlags;
  ui_ = ui;
  // The scale is set before the first update so that the first layout uses it.
  ui_->setBackingScale(getBackingScale());
  ui_->update();
  ui_->repaintNeeded.then(subscriptions_, this, &HeadlessWindow::onRepaintNeeded);
  ui_->animationFrameRequested.then(subscriptions_, [this] { frameRequested_ = true; });
  ui_->sizeChanged.then(subscriptions_, [this] { onSizeChanged(); });
  ui_->cursorChanged.then(subscriptions_, this, &HeadlessWindow::onCursorChanged);
  // Run once directly so the first surface exists before any frame.
  onSizeChanged();
  ui_->setWindow(boost::shared_from_raw(this));
  // The whole root is invalidated so the first served frame paints everything.
  ui_->invalidate(ui_->getRoot()->getBounds());
}

void HeadlessWindow::close() {
  if (!created_) return;
  created_ = false;
  // The UI is held locally so it stays alive while its window is cleared and its signals
  // disconnected.
  const auto ui = std::move(ui_);
  ui_.reset();
  // Cleared only while the UI still points here, so a UI that has moved to another window keeps
  // that one.
  if (ui->getWindow().get() == this) ui->setWindow({});
  ui->repaintNeeded.disconnect(subscriptions_);
  ui->animationFrameRequested.disconnect(subscriptions_);
  ui->sizeChanged.disconnect(subscriptions_);
  ui->cursorChanged.disconnect(subscriptions_);
  // Pending repaints and frame requests are dropped, so wantsFrame stays false until the next
  // create.
  frameRequested_ = false;
  pending_.setEmpty();
}

gfx::Point HeadlessWindow::uiToScreen(gfx::Point uiPoint) const {
  if (!created_) return {0, 0};
  const float zoom = ui_->getZoom();
  // Scaled by zoom, then offset by the window position: position (100, 50), zoom 2 and point (10,
  // 10) give (120, 70).
  return {position_.x + uiPoint.x * zoom, position_.y + uiPoint.y * zoom};
}

void HeadlessWindow::setPosition(gfx::Point topLeft) {
  if (created_) position_ = topLeft;
}

gfx::Size HeadlessWindow::getMaxScreenSize() const {
  // Without monitors the base answer, FLT_MAX, stands; otherwise width and height may come from
  // different monitors.
  if (monitors.empty()) return UIWindow::getMaxScreenSize();
  gfx::Size largest;
  for (const Monitor& monitor : monitors) {
    largest.width = std::max(largest.width, monitor.frame.width());
    largest.height = std::max(largest.height, monitor.frame.height());
  }
  return largest;
}

float HeadlessWindow::getBackingScale() const {
  if (!highResolution || monitors.empty()) return 1;
  // The scale of the monitor under the top-left corner; 1 when high resolution is off or there are
  // no monitors.
  return monitorAt(position_).backingScale;
}

void HeadlessWindow::setHighResolution(bool on) {
  highResolution = on;
  // While created, the new scale reaches the UI at once.
  if (created_) ui_->setBackingScale(getBackingScale());
}

std::optional<Error> HeadlessWindow::doFileDrag(const std::vector<std::string>& paths) {
  // Every drag is recorded and succeeds, created or not.
  fileDrags.push_back(paths);
  return std::nullopt;
}

void HeadlessWindow::onRepaintNeeded(const gfx::Region& region) {
  // Repaint requests accumulate by union until a frame serves them.
  pending_.op(region, gfx::Region::Op::kUnion);
}

void HeadlessWindow::onSizeChanged() {
  if (!created_) return;
  const gfx::ISize size = ui_->getSurfaceSize();
  // A refused allocation (an absurd size) leaves no surface: frames are skipped.
  surface_ = gfx::Surface::MakeRaster(size);
  // The whole new surface is invalidated, as it holds nothing drawn yet.
  ui_->invalidatePixels(gfx::IRect::MakeWH(size.width, size.height));
}

void HeadlessWindow::onCursorChanged(ui::MouseCursor newCursor) {
  cursor = newCursor;
  // Every announcement is appended, repeats included.
  cursorHistory.push_back(newCursor);
}

bool HeadlessWindow::wantsFrame() const {
  return created_ && (frameRequested_ || !pending_.isEmpty());
}

bool HeadlessWindow::serveFrame(float seconds) {
  if (!wantsFrame()) return false;
  // Cleared before animationFrame, so a handler that asks for another frame during it keeps that
  // request for the next serve.
  frameRequested_ = false;
  const auto ui = ui_;  // a handler may close the window during the frame
  ui->animationFrame(seconds);
  ui->update();
  ui->getSurfaceSize();
  // pending_ is emptied before rendering, so invalidations raised during the frame wait for the
  // next one.
  lastPainted_ = pending_;
  pending_.setEmpty();
  // With no surface, or nothing dirty, nothing is rendered and framesDrawn stays put, yet the
  // frame counts as served.
  if (surface_ && !lastPainted_.isEmpty()) {
    ui->render(surface_->getCanvas(), lastPainted_);
    ++framesDrawn_;
  }
  return true;
}

}  // namespace corvalynth::platform
