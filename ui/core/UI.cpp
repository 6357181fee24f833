#include "ui/core/UI.h"

#include <cmath>
#include <vector>

#include "platform/UIWindow.h"
#include "ui/core/MetaModePayload.h"
#include "ui/core/UIRoot.h"
#include "foundation/loop/MainThread.h"

namespace corvalynth::ui {

namespace {

// Clears a flag on every exit of a scope, an exception included.
class FlagGuard {
 public:
  explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagGuard() { flag_ = false; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  bool& flag_;
};

// Half away from zero, limited to the int range.
std::int32_t roundToPixels(float v) {
  const double r = std::round(static_cast<double>(v));
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(r);
}

}  // namespace

UI::UI() {
  root = boost::shared_ptr<UIComponent>(new UIRoot(boost::shared_from_raw(this)));
  root->setFixedSize(100, 100);
  root->setMetaModeFiltered(false);
}

UI::~UI() = default;

void UI::setWindow(const boost::shared_ptr<UIWindow>& newWindow) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  const auto current = window.lock();
  if (current && current == newWindow) return;
  // A cursor hidden by a capture must not stay hidden on the window left.
  if (captureHidesCursor && current) current->showCursor();
  window = newWindow;
  windowChanged.emit(*this, newWindow);
}

void UI::invalidate(const gfx::Rect& rect) {
  const float scale = getPixelScale();
  const gfx::Rect scaled{rect.left * scale, rect.top * scale, rect.right * scale, rect.bottom * scale};
  // Left and top lose their fraction, right and bottom round up.
  const gfx::Rect truncated{std::trunc(scaled.left), std::trunc(scaled.top), scaled.right, scaled.bottom};
  invalidatePixels(truncated.roundOut());
}

void UI::invalidatePixels(const gfx::IRect& rect) {
  // Only what lies on the surface is ever painted: a long list's rows below
  // the window would make the region hold a rectangle each. What the region
  // holds already needs no union.
  gfx::IRect onSurface = rect;
  if (surfaceSize.width >= 0 && !onSurface.intersect(gfx::IRect::MakeSize(surfaceSize))) return;
  if (dirtyRegion.contains(onSurface)) return;
  dirtyRegion.op(onSurface, gfx::Region::Op::kUnion);
}

void UI::scheduleUpdate(const boost::shared_ptr<UIComponent>& component) {
  // A component queued here and not yet reached by a change cycle is in both
  // sets already: a long list marks thousands of changes per pass.
  if (component->scheduledIn == this) return;
  if (pendingUpdates.empty()) updateRequested.emit();
  pendingUpdates.insert(component);
  pendingAfterUpdates.insert(component);
  component->scheduledIn = this;
}

void UI::update() {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  if (updating) return;
  FlagGuard guard(updating);
  processChanges();
  checkSize();
  if (hoverDirty) updateHover();
  if (!dirtyRegion.isEmpty()) {
    repaintNeeded.emit(dirtyRegion);
    dirtyRegion.setEmpty();
  }
}

void UI::processChanges() {
  if (pendingUpdates.empty()) return;
  for (int cycle = 0; cycle < kMaxUpdateCycles && !pendingUpdates.empty(); ++cycle) {
    ComponentSet batch;
    batch.swap(pendingUpdates);
    auto entry = batch.begin();
    try {
      for (; entry != batch.end(); ++entry) {
        const auto component = entry->lock();
        if (!component) continue;
        if (component->scheduledIn == this) component->scheduledIn = nullptr;
        if (component->getUI().get() == this) component->applyChanges();
      }
    } catch (...) {
      forgetQueued(entry, batch.end());  // the rest of the batch is dropped
      throw;
    }
  }
  // Left over after the last cycle: queued again by their next change, as
  // for afterUpdate too.
  forgetQueued(pendingUpdates.begin(), pendingUpdates.end());
  ComponentSet after;
  after.swap(pendingAfterUpdates);
  for (const auto& entry : after) {
    const auto component = entry.lock();
    if (component && component->getUI().get() == this) component->afterUpdate();
  }
  hoverDirty = true;
}

void UI::forgetQueued(ComponentSet::const_iterator from, ComponentSet::const_iterator to) {
  for (; from != to; ++from) {
    const auto component = from->lock();
    if (component && component->scheduledIn == this) component->scheduledIn = nullptr;
  }
}

void UI::checkSize() {
  const float scale = getPixelScale();
  const gfx::Size rootSize = root->getSize();
  const gfx::Size candidate{rootSize.width * scale, rootSize.height * scale};
  if (std::fabs(candidate.width - pixelSize.width) <= 0.00001f &&
      std::fabs(candidate.height - pixelSize.height) <= 0.00001f) {
    return;
  }
  pixelSize = candidate;
  surfaceSize = {roundToPixels(candidate.width), roundToPixels(candidate.height)};
  sizeChanged.emit(pixelSize);
}

const gfx::Size& UI::getPixelSize() {
  checkSize();
  return pixelSize;
}

const gfx::ISize& UI::getSurfaceSize() {
  checkSize();
  return surfaceSize;
}

void UI::requestAnimationFrame(const boost::shared_ptr<UIComponent>& component) {
  if (pendingFrames.empty()) animationFrameRequested.emit();
  pendingFrames.insert(component);
}

void UI::cancelAnimationFrame(const boost::shared_ptr<UIComponent>& component) {
  for (auto it = pendingFrames.begin(); it != pendingFrames.end(); ++it) {
    const auto entry = it->lock();
    if (component ? entry == component : !entry) {
      pendingFrames.erase(it);
      return;
    }
  }
}

void UI::animationFrame(float seconds) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  frameInterval = seconds;
  ComponentSet batch;
  batch.swap(pendingFrames);
  for (const auto& entry : batch) {
    if (const auto component = entry.lock()) component->serveAnimationFrame();
  }
  afterAnimationFrame.emit(*this);
}

bool UI::changeScale(float& field, float value) {
  // Positions are divided by the scale: a scale of zero or less is refused.
  if (!(value > 0) || !std::isfinite(value)) return false;
  if (std::fabs(static_cast<double>(field) - static_cast<double>(value)) <= 1e-10) return false;
  mousePosition = {mousePosition.x * field * (1 / value), mousePosition.y * field * (1 / value)};
  field = value;
  return true;
}

void UI::setZoom(float value) {
  if (!changeScale(zoom, value)) return;
  zoomChanged.emit(*this);
  scaleChanged.emit(*this);
}

void UI::setBackingScale(float value) {
  if (!changeScale(backingScale, value)) return;
  backingScaleChanged.emit(*this);
  scaleChanged.emit(*this);
}

void UI::setFocus(const boost::shared_ptr<UIComponent>& component) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  const auto old = focused.lock();
  if (old == component) return;
  if (old) {
    FocusEvent lost(FocusEvent::Lost);
    sendFocusEvent(old, lost);
  }
  focused = component;
  if (component) {
    FocusEvent gained(FocusEvent::Gained);
    sendFocusEvent(component, gained);
  }
  focusedChanged.emit(component.get());
}

void UI::sendFocusEvent(const boost::shared_ptr<UIComponent>& component, FocusEvent& event) {
  event.target = component;
  std::vector<boost::shared_ptr<UIComponent>> path;
  for (auto node = component; node; node = node->getParent()) path.push_back(node);
  const int type = event.getReason();
  for (auto it = path.rbegin(); it != path.rend() && !event.handled; ++it) {
    event.currentTarget = *it;
    (*it)->getFocusEventSlot(type, 1).emit(event);
  }
  for (auto it = path.begin(); it != path.end() && !event.handled; ++it) {
    event.currentTarget = *it;
    (*it)->getFocusEventSlot(type, 0).emit(event);
  }
}

}  // namespace corvalynth::ui
