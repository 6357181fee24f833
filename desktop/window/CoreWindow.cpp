/*
 * Joins a ui::UI to a set of native window operations and keeps the two in step. create subscribes
 * to the UI's repaint, animation, size, cursor and update signals, then opens the native window
 * sized from the UI's surface and the primary monitor. Repaints collect in dirtyRegion_ and arm a
 * single frame timer; when it fires, displayFrame animates, updates, renders the dirty part into
 * the back buffer and presents it. Input entry points hand events to the UI in device pixels and
 * end in afterEvent, which runs the update pass and replays any pending pointer warp. The Native
 * record exists only between create and close, and many calls return early without it.
 */
#include "desktop/window/CoreWindow.h"

#include <boost/make_shared.hpp>
#include <cmath>
#include <sstream>

#include "desktop/window/KeyTranslation.h"
#include "desktop/window/MenuItem.h"
#include "foundation/logging/Logging.h"
#include "foundation/loop/MainThread.h"
#include "gfx/Bitmap.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::platform {

namespace {

// Eight by eight pixels erased to 0 form the cursor shown while the cursor is hidden; a failed
// allocation gives a default-constructed cursor instead.
ui::MouseCursor makeBlankCursor() {
  gfx::Bitmap pixels;
  if (!pixels.tryAllocPixels(8, 8)) return {};
  pixels.eraseColor(0);
  return ui::MouseCursor::loadFromBitmap(pixels, {0, 0});
}

// Formats a size for the resize log line, e.g. a size of 800 by 600 prints as (800, 600).
std::wstring sizeText(gfx::Size size) {
  std::wostringstream out;
  out << L"(" << size.width << L", " << size.height << L")";
  return out.str();
}

}  // namespace

// Every UI signal is connected against the one subscriptions_ token, so close can disconnect them
// all by that key.
CoreWindow::CoreWindow(WindowNativeOps& ops)
    : ops_(ops), subscriptions_(boost::make_shared<int>(0)), blankCursor_(makeBlankCursor()) {
  // startTimer still needs an open window, so handlers connected before create wait for create's
  // own startTimer call.
  tick.onConnect = [this] { startTimer(); };
}

CoreWindow::~CoreWindow() {
  shutDown();
}

// destroying_ makes this run once and also blocks later create and nativeWindowClosed calls;
// closed is emitted only if a window was open.
void CoreWindow::shutDown() {
  if (destroying_) return;
  destroying_ = true;
  // Cleared first so the close below cannot be followed by a tick connection restarting the timer.
  tick.onConnect = nullptr;
  if (native_) {
    close();
    closed.emit(*this);
  }
}

// --- creation and closing ---

void CoreWindow::create(WindowType type, WindowFlags flags, void* parentView, const boost::shared_ptr<ui::UI>& ui) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  // Creating twice, without a UI, or during shutdown does nothing.
  if (native_ || !ui || destroying_) return;
  // The Native record's presence is what the rest of the class treats as the window being open.
  native_ = std::make_unique<Native>();
  native_->ui = ui;
  native_->type = type;
  native_->flags = flags;
  // Set before sizing, because viewSize below divides the UI's surface size in pixels by this
  // scale.
  ui->setBackingScale(getBackingScale());
  ui->update();

  // Only borderless windows are created non-opaque.
  opaque_ = type != Borderless;
  // Per-window state is reset so a create after an earlier close starts clean.
  dirtyRegion_.setEmpty();
  lastFrameTime_ = 0;
  payload_.reset();
  ownFileDrag_ = false;
  keyFocus_ = false;

  ui->repaintNeeded.connect(subscriptions_, [this](const gfx::Region& region) { refresh(region); });
  ui->animationFrameRequested.then(subscriptions_, [this] { scheduleFrame(); });
  ui->sizeChanged.then(subscriptions_, [this] { onSizeChanged(); });
  ui->cursorChanged.connect(subscriptions_, [this](ui::MouseCursor cursor) { onCursorChanged(cursor); });
  ui->metaModeEnded.then(subscriptions_, [this] { payload_.reset(); });
  // Changes made outside an event (a finished task, a timer) wait for a frame,
  // whose update pass hands their repaint over.
  ui->updateRequested.then(subscriptions_, [this] { scheduleFrame(); });

  NativeWindowSpec spec;
  spec.type = type;
  spec.flags = flags;
  spec.parentView = parentView;
  // The window opens on the primary monitor, at its origin.
  const std::vector<Monitor> monitors = ops_.screens();
  const gfx::Size wanted = viewSize();
  // Limits are fitted to the primary monitor; with no monitors the unfitted limits go to the
  // native side.
  const ViewSizeLimits limits = viewSizeLimits(monitors.empty() ? nullptr : &monitors.front());
  spec.contentSize = limits.size;
  spec.minimumSize = limits.minimum;
  spec.maximumSize = limits.maximum;
  spec.opaque = opaque_;
  spec.forwardEventsToParent = forwardEventsToParent_;
  // On failure close disconnects the signals and drops the Native record, so create may be called
  // again.
  if (!ops_.openWindow(spec)) {
    logWarning(L"The window could not be opened");
    close();
    return;
  }
  // A root too large for the screen follows the smaller view at once.
  if (limits.size != wanted) followViewSize(limits.size);
  // The view's own screen may differ from the primary one.
  if (getBackingScale() != ui->getBackingScale()) backingScaleChanged();
  // The back buffer is in device pixels, the UI's surface size, not in points.
  allocateBackBuffer(ui->getSurfaceSize());

  // Starts ticking now if tick handlers were connected while the window was closed.
  startTimer();
  ui->setWindow(boost::shared_from_raw(this));
  // The whole root is invalidated so the first frame paints everything.
  ui->invalidate(ui->getRoot()->getBounds());
  scheduleFrame();
  // Menus go in last, once the native window exists to receive them.
  installMenus();
}

void CoreWindow::close() {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  if (!native_) return;
  // Moving the record out empties native_ at once, so re-entrant calls during the teardown below,
  // such as a native close notice, return early.
  const std::unique_ptr<Native> record = std::move(native_);
  // Ends a running runModal loop and lifts modality before the window goes.
  if (modalLoop_) {
    ops_.setWindowModal(false);
    modalLoop_->quit();
  }
  const auto& ui = record->ui;
  // The UI is detached only if it still points at this window and not at a newer one.
  if (ui->getWindow().get() == this) ui->setWindow({});
  ui->repaintNeeded.disconnect(subscriptions_);
  ui->animationFrameRequested.disconnect(subscriptions_);
  ui->sizeChanged.disconnect(subscriptions_);
  ui->cursorChanged.disconnect(subscriptions_);
  ui->metaModeEnded.disconnect(subscriptions_);
  ui->updateRequested.disconnect(subscriptions_);
  stopTimer();
  cancelFrame();
  payload_.reset();
  ownFileDrag_ = false;
  keyFocus_ = false;
  leavePending_ = false;
  // The native close notice may arrive from inside: close then has nothing to do.
  ops_.closeWindow();
  // The back buffer and dirty region go after the native close, leaving nothing to paint from.
  backBuffer_.reset();
  dirtyRegion_.setEmpty();
}

void CoreWindow::nativeWindowClosed() {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  if (destroying_) return;
  const auto self = boost::weak_from_raw(this).lock();  // a handler may drop the last reference
  // Unlike shutDown, closed is emitted here even when close found nothing open.
  close();
  closed.emit(*this);
}

// Only asks: closeRequested listeners decide whether to call close.
void CoreWindow::userRequestedClose() {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  const auto self = boost::weak_from_raw(this).lock();
  closeRequested.emit(*this);
}

void CoreWindow::runModal() {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  // Needs an open record, a native window and no loop already running.
  if (!native_ || !ops_.hasWindow() || modalLoop_) return;
  const auto self = boost::weak_from_raw(this).lock();  // the loop's handlers may drop the last reference
  NestedLoop loop;
  // modalLoop_ points at this stack loop only while run lasts; close quits it through this
  // pointer.
  modalLoop_ = &loop;
  ops_.setWindowModal(true);
  loop.run();  // until close
  modalLoop_ = nullptr;
}

// --- simple operations ---

bool CoreWindow::setTitle(const std::wstring& title) {
  if (!native_ || !ops_.hasWindow()) return false;
  return ops_.setWindowTitle(title);
}

void CoreWindow::setIcon(const std::wstring& resourcePath) {
  if (native_ && ops_.hasWindow()) ops_.setWindowIcon(resourcePath);
}

// The menu is stored even while closed, and create installs it later; the result is always true.
bool CoreWindow::setMenu(const boost::shared_ptr<MenuItem>& menu) {
  menu_ = menu;
  installMenus();
  return true;
}

void CoreWindow::installMenus() {
  if (!native_ || !ops_.hasWindow()) return;
  // Installs the program's application menu together with this window's menu.
  ops_.installMenus(applicationMenu(), menu_);
}

bool CoreWindow::activate() {
  // Succeeds whenever the record exists, even without a native window.
  if (!native_) return false;
  ops_.activateWindow();
  return true;
}

void* CoreWindow::getNativeView() const {
  return native_ ? ops_.nativeView() : nullptr;
}

boost::shared_ptr<ui::UI> CoreWindow::getUI() const {
  return liveUI();
}

std::optional<Error> CoreWindow::doFileDrag(const std::vector<std::string>& paths) {
  // Only queues the paths; the drag begins on the next pointer move, in startPendingFileDrag. No
  // error is ever returned.
  dragFiles_ = paths;
  return std::nullopt;
}

// --- screens and positions ---

gfx::Point CoreWindow::primaryOrigin() const {
  // Positions given to callers are relative to this point, e.g. a frame at (300, 200) with the
  // primary monitor at (100, 50) reports (200, 150).
  const std::vector<Monitor> monitors = ops_.screens();
  if (monitors.empty()) return {0, 0};
  return {monitors.front().frame.left, monitors.front().frame.top};
}

float CoreWindow::screenScale() const {
  const std::vector<Monitor> monitors = ops_.screens();
  // With no monitors the scale is 1.
  return monitors.empty() ? 1.0f : monitors.front().backingScale;
}

const Monitor* CoreWindow::screenOfWindow(const std::vector<Monitor>& monitors, const gfx::Rect& frame) {
  // Falls back to the first monitor when no monitor is found for the frame.
  if (const Monitor* screen = screen_geometry::monitorOfWindow(monitors, frame)) return screen;
  return monitors.empty() ? nullptr : &monitors.front();
}

gfx::Rect CoreWindow::fitToScreen(const Monitor* screen) {
  const gfx::Rect frame = ops_.windowFrame();
  // Dereferences native_, so callers must have an open record; without a screen, or for a
  // fixed-size window, the frame is returned unchanged.
  if (!screen || (native_->flags & Resizable) == 0) return frame;
  const gfx::Size current = viewSize();
  const ViewSizeLimits limits = viewSizeLimits(screen);
  // The native view always receives the fitted limits, even when its size stays the same.
  ops_.resizeView(limits.size, limits.minimum, limits.maximum);
  if (limits.size == current) return frame;
  followViewSize(limits.size);
  // The frame grows by the view's change, e.g. an 816 by 625 frame around an 800 by 600 view
  // fitted to 1000 by 700 becomes 1016 by 725, same top-left.
  return gfx::Rect::MakeXYWH(frame.left, frame.top, frame.width() + limits.size.width - current.width,
                             frame.height() + limits.size.height - current.height);
}

bool CoreWindow::center() {
  if (!native_) return false;
  // An open record without a native window counts as centred, with nothing moved.
  if (!ops_.hasWindow()) return true;
  const std::vector<Monitor> monitors = ops_.screens();
  const Monitor* screen = screen_geometry::monitorOfWindow(monitors, ops_.windowFrame());
  const gfx::Rect frame = fitToScreen(screen);
  const gfx::Point centred = screen_geometry::centered(frame, screen);
  // Without a screen the centred point is used as is, with no area to keep it inside.
  if (!screen) {
    ops_.moveWindow(centred);
    return true;
  }
  // Centred on the whole screen, a tall window may still reach under a panel,
  // and one that cannot shrink keeps its title bar on the screen.
  const gfx::Rect placed = gfx::Rect::MakeXYWH(centred.x, centred.y, frame.width(), frame.height());
  ops_.moveWindow(screen_geometry::keptInsideTopLeftFirst(placed, screen->visible));
  return true;
}

bool CoreWindow::ensureOnScreen(gfx::Point anchor, bool useAnchor) {
  if (!native_ || !ops_.hasWindow()) return false;
  const std::vector<Monitor> monitors = ops_.screens();
  const gfx::Rect frame = ops_.windowFrame();
  const Monitor* screen = screen_geometry::monitorOfWindow(monitors, frame);
  // The anchor is in UI coordinates; it is turned into absolute screen coordinates, and the
  // monitor holding that point takes precedence over the frame's.
  if (useAnchor) {
    const gfx::Point point = uiToScreen(anchor) + primaryOrigin();
    if (const Monitor* holder = screen_geometry::monitorContaining(monitors, point)) screen = holder;
  }
  const gfx::Rect area = screen ? screen->visible : gfx::Rect{};
  ops_.moveWindow(screen_geometry::keptInside(screen ? fitToScreen(screen) : frame, area));
  return true;
}

gfx::Point CoreWindow::getPosition() const {
  if (!native_) return {0, 0};
  const gfx::Rect frame = ops_.windowFrame();
  return gfx::Point{frame.left, frame.top} - primaryOrigin();
}

gfx::Point CoreWindow::uiToScreen(gfx::Point uiPoint) const {
  if (!native_) return {0, 0};
  const float zoom = native_->ui->getZoom();
  // E.g. view origin (200, 100), UI point (10, 20), zoom 2 and primary origin (0, 0) give (220,
  // 140).
  return ops_.viewOrigin() + uiPoint * zoom - primaryOrigin();
}

void CoreWindow::setPosition(gfx::Point topLeft) {
  // The inverse of getPosition: the primary origin is added back.
  if (native_) ops_.moveWindow(topLeft + primaryOrigin());
}

gfx::Size CoreWindow::getMaxScreenSize() const {
  return screen_geometry::largestSize(ops_.screens());
}

float CoreWindow::getBackingScale() const {
  // With high resolution off the scale is always 1, whatever the screen.
  if (!highResolution_) return 1.0f;
  if (native_) {
    // A view that is not in a window yet answers 0: the screen's scale serves.
    if (const float scale = ops_.viewScale(); scale > 0) return scale;
  }
  return screenScale();
}

void CoreWindow::setHighResolution(bool on) {
  if (on == highResolution_) return;
  highResolution_ = on;
  // While closed only the flag changes; create applies it later.
  if (native_) backingScaleChanged();
}

void CoreWindow::backingScaleChanged() {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  const auto ui = liveUI();
  if (!ui) return;
  // The UI gets the new scale before its update pass, which relays out at that scale.
  ui->setBackingScale(getBackingScale());
  ui->update();
}

// --- cursor and pointer ---

const ui::MouseCursor& CoreWindow::currentCursor() const {
  // A closed window reports this empty static cursor.
  static const ui::MouseCursor none;
  return native_ ? native_->cursor : none;
}

bool CoreWindow::showCursor() {
  if (!native_) return false;
  // The hidden flag lives in the Native record, so a new create starts with the cursor shown.
  native_->cursorHidden = false;
  applyCursor();
  return true;
}

bool CoreWindow::hideCursor() {
  if (!native_) return false;
  native_->cursorHidden = true;
  applyCursor();
  return true;
}

void CoreWindow::onCursorChanged(const ui::MouseCursor& cursor) {
  // An identical cursor is not sent again; nothing is recorded while closed.
  if (!native_ || !(cursor != native_->cursor)) return;
  native_->cursor = cursor;
  applyCursor();
}

void CoreWindow::applyCursor() {
  if (!native_) return;
  const ui::MouseCursor& shown = native_->cursorHidden ? blankCursor_ : native_->cursor;
  // Only valid cursors reach the native side.
  if (shown.isValid()) ops_.setViewCursor(shown);
}

bool CoreWindow::warpMouse(float& x, float& y) {
  if (!native_) return false;
  const float scale = getBackingScale();
  const float k = native_->ui->getPixelScale();
  const gfx::Point origin = ops_.viewOrigin();
  // x and y are device pixels of the view; e.g. origin (100, 50), scale 2, x 301, y 99 give a
  // target of (251, 100) after rounding.
  const gfx::Point target{std::round(origin.x + x / scale), std::round(origin.y + y / scale)};
  const std::optional<gfx::Point> landed = ops_.warpPointer(target);
  if (!landed) return false;
  // The in/out arguments become where the pointer landed, back in device pixels: a landing at
  // (251, 100) gives x 302, y 100.
  x = (landed->x - origin.x) * scale;
  y = (landed->y - origin.y) * scale;
  // Kept in UI units, divided by the pixel scale, for afterEvent to replay as a move.
  warpPosition_ = {x / k, y / k};
  warpPending_ = true;
  return true;
}

gfx::Point CoreWindow::toPixels(gfx::Point viewPoint) const {
  const float scale = getBackingScale();
  // Multiplied in double before narrowing back to float.
  return {static_cast<float>(static_cast<double>(viewPoint.x) * scale),
          static_cast<float>(static_cast<double>(viewPoint.y) * scale)};
}

// --- input ---

void CoreWindow::afterEvent() {
  // Loops because the replayed move may warp again; each pass runs update first, and it stops once
  // no warp is pending or the window closed.
  while (native_) {
    const auto ui = native_->ui;
    ui->update();
    if (!warpPending_) return;
    warpPending_ = false;
    const float k = ui->getPixelScale();
    // The stored UI units are multiplied back into pixels for mouseMove.
    ui->mouseMove(warpPosition_.x * k, warpPosition_.y * k, 0, 0);
  }
}

void CoreWindow::pointerMoved(gfx::Point viewPoint, ui::ModifierKeys modifiers, bool tablet) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  if (const auto ui = liveUI()) {
    ui->setTabletPointer(tablet);
    ui->modifiersChanged(modifiers.bits());
    const gfx::Point pixels = toPixels(viewPoint);
    ui->mouseMove(pixels.x, pixels.y);
    // A drag queued by doFileDrag starts here, after the UI has seen the move.
    startPendingFileDrag();
  }
  afterEvent();
}

// Only a click count of exactly 2 tries a double click; any other count is an ordinary press.
void CoreWindow::buttonPressed(int button, int clickCount, bool tablet) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  if (const auto ui = liveUI()) {
    ui->setTabletPointer(tablet);
    // A handled double click ends the event: no press, no update pass.
    if (clickCount == 2 && ui->mouseDoubleClick(button)) return;
    ui->mouseDown(button);
  }
  afterEvent();
}

void CoreWindow::buttonReleased(int button, bool tablet) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  if (const auto ui = liveUI()) {
    ui->setTabletPointer(tablet);
    ui->mouseUp(button);
  }
  afterEvent();
}

void CoreWindow::pointerLeft(bool buttonHeld) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  // With a button held the UI gets no exit; the update pass runs either way.
  if (const auto ui = liveUI(); ui && !buttonHeld) ui->mouseExit();
  afterEvent();
}

void CoreWindow::wheelTurned(gfx::Vector delta, bool precise, bool directionInverted) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  if (const auto ui = liveUI()) {
    // Precise deltas are scaled down, e.g. 50 becomes 1.
    if (precise) delta = {delta.x * 0.02f, delta.y * 0.02f};
    ui->mouseWheel(delta, directionInverted);
  }
  afterEvent();
}

bool CoreWindow::keyPressed(std::uint32_t macKeyCode, const std::u32string& characters, ui::ModifierKeys modifiers) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  bool handled = false;
  if (const auto ui = liveUI()) handled = translateKeyDown(*ui, macKeyCode, characters, modifiers, true);
  afterEvent();
  return handled;
}

bool CoreWindow::keyEquivalentPressed(std::uint32_t macKeyCode, ui::ModifierKeys modifiers) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  const auto ui = liveUI();
  // No characters are passed, the last argument is false, and no afterEvent runs here.
  return ui && translateKeyDown(*ui, macKeyCode, {}, modifiers, false);
}

bool CoreWindow::keyReleased(std::uint32_t macKeyCode, ui::ModifierKeys modifiers) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  bool handled = false;
  if (const auto ui = liveUI()) {
    // Modifiers are brought up to date before the key-up is handled.
    ui->modifiersChanged(modifiers.bits());
    handled = ui->keyUp(macKeyCodeToKey(macKeyCode));
  }
  afterEvent();
  return handled;
}

void CoreWindow::modifiersChanged(ui::ModifierKeys modifiers) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  if (const auto ui = liveUI()) ui->modifiersChanged(modifiers.bits());
  afterEvent();
}

void CoreWindow::keyWindowChanged(bool isKey) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  const auto ui = liveUI();
  // Repeated notices with the same state are ignored.
  if (!ui || isKey == keyFocus_) return;
  keyFocus_ = isKey;
  if (isKey) {
    ui->windowFocusGained();
  } else {
    ui->windowFocusLost();
  }
  // Updates the UI directly without afterEvent, so no pending warp is replayed here.
  ui->update();
}

// --- size ---

void CoreWindow::viewResized(gfx::Size points) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  followViewSize(points);
}

void CoreWindow::followViewSize(gfx::Size points) {
  const auto ui = liveUI();
  if (!ui) return;
  const float zoom = ui->getZoom();
  // View points are divided by zoom, e.g. 1000 by 800 points at zoom 2 give a root size of 500 by
  // 400.
  const gfx::Size newSize{points.width / zoom, points.height / zoom};
  const gfx::Size oldSize = ui->getRoot()->getFixedSize();
  if (newSize == oldSize) return;
  logInfo(L"CVLWindowController_windowDidResize old=" + sizeText(oldSize) + L" new=" + sizeText(newSize));
  // Only a resizable window's root takes the new size; either way the strips uncovered between the
  // old and new sizes are invalidated.
  if ((native_->flags & Resizable) != 0) ui->getRoot()->setFixedSize(newSize);
  const UncoveredStrips strips = uncoveredStrips(oldSize, newSize);
  ui->invalidate(strips.vertical);
  ui->invalidate(strips.horizontal);
  ui->update();
}

gfx::Size CoreWindow::viewSize() const {
  // Needs an open record; e.g. a 1600 by 1200 pixel surface at scale 2 is 800 by 600 points.
  const gfx::ISize pixels = native_->ui->getSurfaceSize();
  const float scale = getBackingScale();
  return {static_cast<float>(pixels.width) / scale, static_cast<float>(pixels.height) / scale};
}

ViewSizeLimits CoreWindow::viewSizeLimits(const Monitor* screen) const {
  const gfx::Size points = viewSize();
  // A fixed-size window gets its current size as size, minimum and maximum.
  if ((native_->flags & Resizable) == 0) return {points, points, points};
  const auto& root = native_->ui->getRoot();
  const float zoom = native_->ui->getZoom();
  // Minimum comes from the root's content size and maximum from its max size, both scaled by zoom
  // into view points.
  const ViewSizeLimits limits{points,
                              {root->getContentSize().width * zoom, root->getContentSize().height * zoom},
                              {root->getMaxSize().width * zoom, root->getMaxSize().height * zoom}};
  if (!screen) return limits;
  // Without a screen the limits stay unfitted; otherwise they are fitted to its visible area,
  // allowing for the frame's decorations.
  return fittedToArea(limits, screen->visible, ops_.frameDecorations());
}

void CoreWindow::onSizeChanged() {
  if (!native_) return;
  const auto ui = native_->ui;
  const gfx::ISize pixels = ui->getSurfaceSize();
  // The native view is resized first, then the back buffer follows the new pixel size and the
  // whole surface is invalidated in the UI.
  const ViewSizeLimits limits = viewSizeLimits(screenOfWindow(ops_.screens(), ops_.windowFrame()));
  ops_.resizeView(limits.size, limits.minimum, limits.maximum);
  allocateBackBuffer(pixels);
  ui->invalidatePixels(gfx::IRect::MakeWH(pixels.width, pixels.height));
}

// --- frames ---

void CoreWindow::refresh(const gfx::Region& region) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  if (!native_) return;
  // Regions accumulate until the next frame paints them all at once.
  dirtyRegion_.op(region, gfx::Region::Op::kUnion);
  scheduleFrame();
}

void CoreWindow::scheduleFrame() {
  // At most one frame timer is armed; later requests just join it.
  if (!native_ || frameTimerArmed_) return;
  frameTimerArmed_ = true;
  ops_.armFrameTimer(kFrameDelaySeconds);
}

void CoreWindow::cancelFrame() {
  if (!frameTimerArmed_) return;
  frameTimerArmed_ = false;
  ops_.cancelFrameTimer();
}

bool CoreWindow::allocateBackBuffer(gfx::ISize size) {
  // Same size keeps the buffer, its pixels and the dirty region as they are.
  if (backBuffer_ && backBuffer_->dimensions() == size) return true;
  // The old pixels go first: nothing may show them once the size changed.
  backBuffer_.reset();
  // An empty size leaves no buffer and reports failure.
  if (size.isEmpty()) return false;
  backBuffer_ = gfx::Surface::MakeRaster(size);
  if (!backBuffer_) return false;
  // A new buffer is entirely dirty.
  dirtyRegion_.setRect(gfx::IRect::MakeSize(size));
  return true;
}

void CoreWindow::frameTimerFired() {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  frameTimerArmed_ = false;
  const double now = ops_.monotonicSeconds();
  // The first frame after create uses kFirstFrameSeconds; later ones use the measured gap, e.g.
  // 10.000 then 10.016 gives 0.016.
  const float seconds = lastFrameTime_ == 0 ? kFirstFrameSeconds : static_cast<float>(now - lastFrameTime_);
  lastFrameTime_ = now;
  displayFrame(seconds);
}

void CoreWindow::frameTimerFired(float seconds) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  frameTimerArmed_ = false;
  // Recording now means a later timed firing measures its gap from this frame.
  lastFrameTime_ = ops_.monotonicSeconds();
  displayFrame(seconds);
}

bool CoreWindow::displayFrame(float seconds) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  const auto ui = liveUI();
  if (!ui) return false;
  // Animation runs before the update pass so its changes are painted in this same frame.
  ui->animationFrame(seconds);
  ui->update();
  // The update pass may have closed the window.
  if (!native_) return false;
  const gfx::ISize size = ui->getSurfaceSize();
  // With nothing to draw into, the timer is dropped until something arms it again.
  if (size.isEmpty()) {
    cancelFrame();
    return false;
  }
  if (!allocateBackBuffer(size)) {
    // A refused allocation skips the frame; the next refresh tries again.
    cancelFrame();
    return false;
  }
  // The painted region is kept and the dirty region emptied before rendering, so repaints raised
  // during render land in the next frame.
  lastPainted_ = dirtyRegion_;
  dirtyRegion_.setEmpty();
  const bool painted = !lastPainted_.isEmpty();
  if (painted) {
    ui->render(backBuffer_->getCanvas(), lastPainted_);
    ++framesPainted_;
    ops_.presentFrame(lastPainted_);
  }
  // What the update pass invalidated is painted now; only animation, and
  // changes the pass left for the next one, keep the timer.
  if (dirtyRegion_.isEmpty() && ui->pendingFrames.empty() && ui->pendingUpdates.empty()) cancelFrame();
  return painted;
}

void CoreWindow::startTimer() {
  // Needs an open record, a stopped timer and at least one live tick handler.
  if (!native_ || tickRunning_ || tick.liveHandlerCount() == 0) return;
  tickRunning_ = true;
  ops_.startTickTimer(kTickIntervalMs);
}

void CoreWindow::stopTimer() {
  if (!tickRunning_) return;
  tickRunning_ = false;
  ops_.stopTickTimer();
}

void CoreWindow::tickTimerFired() {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  // With no live handlers left, the timer stops itself.
  if (!native_ || tick.liveHandlerCount() == 0) {
    stopTimer();
    return;
  }
  tick.emit(*this);
}

// --- file dialogs ---

std::wstring CoreWindow::runDialog(const FileDialogRequest& request) {
  // A closed window answers with an empty string, as a cancelled dialog would.
  if (!native_) return {};
  stopTimer();
  // No press may stay stuck while the dialog owns the mouse.
  const auto ui = native_->ui;
  // Buttons 0 and 1 are released before the dialog runs.
  ui->mouseUp(0);
  ui->mouseUp(1);
  std::wstring chosen;
  try {
    chosen = ops_.runFileDialog(request);
  } catch (...) {
    startTimer();
    throw;
  }
  startTimer();
  return chosen;
}

// The first argument is not used.
std::wstring CoreWindow::openFileDialog(const std::wstring&, const std::wstring& fileType, const std::wstring& title) {
  return runDialog({false, {}, fileType, title});
}

// The second argument is not used.
std::wstring CoreWindow::saveFileDialog(const std::wstring& proposedName, const std::wstring&,
                                        const std::wstring& fileType, const std::wstring& title) {
  return runDialog({true, proposedName, fileType, title});
}

// --- drag and drop ---

DragOperation CoreWindow::dragEntered(const std::vector<std::string>& files) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  const auto ui = liveUI();
  if (!ui) return DragOperation::None;
  // A new enter cancels a leave that has not settled yet.
  leavePending_ = false;
  boost::shared_ptr<ui::OSDragDropMetaModePayload> payload;
  // Meta mode starts only for a drag carrying files; otherwise payload_ becomes empty.
  if (!files.empty()) {
    payload = boost::make_shared<ui::OSDragDropMetaModePayload>();
    payload->files = files;
    ui->beginMetaMode(payload);
  }
  payload_ = payload;
  return dropOperation(payload_.get(), ownFileDrag_, ui->getModifiers());
}

DragOperation CoreWindow::dragMoved(gfx::Point viewPoint) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  const auto ui = liveUI();
  if (!ui) return DragOperation::None;
  leavePending_ = false;
  const gfx::Point pixels = toPixels(viewPoint);
  ui->mouseMove(pixels.x, pixels.y);
  return dropOperation(payload_.get(), ownFileDrag_, ui->getModifiers());
}

// Only marks the leave; dragLeaveSettled sends the exit later unless an enter, move or drop comes
// first.
void CoreWindow::dragLeft() {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  leavePending_ = true;
}

void CoreWindow::dragLeaveSettled() {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  if (!leavePending_) return;
  leavePending_ = false;
  if (const auto ui = liveUI()) {
    ui->mouseExit();
    ui->endMetaMode();
  }
  afterEvent();
}

bool CoreWindow::dropped(gfx::Point viewPoint) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  leavePending_ = false;
  const auto ui = liveUI();
  if (!ui) return false;
  const gfx::Point pixels = toPixels(viewPoint);
  // The move, release and drop are batched; the catch ends the batch before rethrowing.
  ui->beginEventBatch();
  try {
    ui->mouseMove(pixels.x, pixels.y);
    ui->mouseUp(0);
    // A local copy keeps the payload alive even if meta mode ends during the drop and resets
    // payload_.
    if (const auto payload = payload_) {
      const float k = ui->getPixelScale();
      // Pixels are divided by the pixel scale into UI units for the drop target.
      dropOnTarget(*payload, pixels.x / k, pixels.y / k);
    }
  } catch (...) {
    ui->endEventBatch();
    throw;
  }
  // payload_ is read again, so a meta mode that ended during the drop reports the drop as not
  // taken.
  const bool taken = payload_ && payload_->dropTaken;
  ui->endEventBatch();
  return taken;
}

void CoreWindow::dragEnded() {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  leavePending_ = false;
  // Also clears any pending leave so a late dragLeaveSettled does nothing.
  if (const auto ui = liveUI()) ui->endMetaMode();
}

void CoreWindow::ownFileDragMoved(ui::ModifierKeys modifiers) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  if (const auto ui = liveUI()) ui->modifiersChanged(modifiers.bits());
}

void CoreWindow::ownFileDragEnded() {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  // The flag is cleared before listeners learn the drag ended.
  ownFileDrag_ = false;
  notifyFileDragEnded();
}

void CoreWindow::startPendingFileDrag() {
  if (!dragFiles_ || !native_) return;
  // Capture is released so the UI stops tracking the press the drag grew from.
  native_->ui->releaseMouseCapture();
  // The queued paths are moved out and cleared, so each doFileDrag starts at most one drag.
  const std::vector<std::string> paths = std::move(*dragFiles_);
  dragFiles_.reset();
  ownFileDrag_ = true;
  ops_.beginFileDrag(paths);
}

}  // namespace corvalynth::platform
