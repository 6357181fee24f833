/*
 * Scrolls one child component along one axis by setting its top or left anchor. Public calls and
 * routed request events only record what is wanted (a rectangle, a descendant, an edge point or a
 * new target) and mark scrollKey. afterUpdate then refits to the content, folds every pending
 * request into targetOffset, and has applyScroll either place the content at once or record a
 * start time for animationFrame to interpolate from fromOffset. Each placement goes through
 * placeContent, which clamps to [minOffset, 0] and snaps, and a finished scroll resets
 * targetOffset from the resulting anchor.
 */
#include "ui/widgets/Scroller.h"

#include <algorithm>
#include <cmath>

#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth::ui {

namespace {

// The edge zones of edge scrolling: an eighth of the viewport, at most 60.
float edgeZone(float length) {
  // Example: a 200-unit viewport gives 25, an 800-unit one gives 100 capped to 60, and a negative
  // length gives 0.
  return std::min(60.0f, std::max(0.0f, 0.125f * length));
}

}  // namespace

const char* const Scroller::scrollKey = "scroll";

// The content is created here and stays a child for the scroller's life; its size or layout
// changes only flag a refit, which afterUpdate performs.
Scroller::Scroller(Orientation axis) : orientation(axis), content(new UIComponent) {
  const EventOwner me = self();
  content->setMouseEnabled(false);
  content->sizeChanged.then(me, [this] { onContentChanged(); });
  content->watch(layoutKey).then(me, [this] { onContentChanged(); });
  addChild(content);
  getMouseEventSlot(MouseEvent::Wheel, 0).connect(me, [this](MouseEvent& event) { onMouseWheel(event); });
  setMetaModeFiltered(false);
  // A resize runs a frame, which places the content again at targetOffset once any animation's
  // time is up.
  sizeChanged.then(me, [this] { animationFrame(); });
  setClipChildren(true);
  watch(&orientation).then(me, [this] { markChanged(layoutKey); });
  getEventSlot<RequestEnsureVisibleEvent>().then(me, this, &Scroller::onRequestEnsureVisible);
  getEventSlot<RequestScrollEvent>().then(me, this, &Scroller::onRequestScroll);
  getEventSlot<RequestEdgeScrollEvent>().then(me, this, &Scroller::onRequestEdgeScroll);
}

Scroller::~Scroller() = default;

float Scroller::length() const {
  return orientation == Vertical ? size.height : size.width;
}

float Scroller::contentLength() const {
  return orientation == Vertical ? content->getSize().height : content->getSize().width;
}

float Scroller::contentAnchor() const {
  return orientation == Vertical ? content->getAnchors().top : content->getAnchors().left;
}

void Scroller::scrollTo(float along) {
  // A zero-size rectangle at the position, so revealRect moves only far enough for that single
  // point to lie within the viewport.
  const gfx::Rect at = orientation == Vertical ? gfx::Rect::MakeLTRB(0, along, 0, along)
                                               : gfx::Rect::MakeLTRB(along, 0, along, 0);
  pendingVisibleRect = VisibleRectRequest{at, true};
  markChanged(scrollKey);
}

void Scroller::ensureRectVisible(const gfx::Rect& rect, bool animate) {
  pendingVisibleRect = VisibleRectRequest{rect, animate};
  markChanged(scrollKey);
}

void Scroller::ensureVisible(const boost::shared_ptr<UIComponent>& component, bool animate, float margin) {
  pendingEnsureVisible = EnsureVisibleRequest{component, animate, margin};
  markChanged(scrollKey);
}

void Scroller::setScrollOffset(float value, bool animate) {
  targetOffset = value;
  requestScroll(animate);
}

void Scroller::requestScroll(bool animate) {
  // Several requests in one update fold into one target, and the last call's animate flag wins; a
  // non-positive smoothingTime always forces an immediate scroll.
  animateScroll = animate && smoothingTime > 0;
  scrollPending = true;
  markChanged(scrollKey);
}

// Offsets run from 0 at the start down to negative values, so a positive wheel delta raises
// targetOffset and scrolls toward the start; the sum is clamped only when placed.
void Scroller::onMouseWheel(MouseEvent& event) {
  if (!wheelEnabled) return;
  // The vertical wheel scrolls both orientations.
  targetOffset += event.getWheelDelta().y * wheelStep;
  requestScroll(true);
  event.markHandled();
}

void Scroller::onContentChanged() {
  contentChanged = true;
  markChanged(scrollKey);
}

void Scroller::onRequestEnsureVisible(RequestEnsureVisibleEvent& event) {
  // A request carrying a boundary that lies inside this scroller is left unhandled here.
  if (event.boundary && isAncestorOf(event.boundary, false)) return;
  pendingEnsureVisible = EnsureVisibleRequest{event.component, event.animate, event.margin};
  markChanged(scrollKey);
  event.markHandled();
}

void Scroller::onRequestScroll(RequestScrollEvent& event) {
  // amount counts wheel steps: 2 moves the target by 100 with the default step of 50.
  targetOffset += wheelStep * event.amount;
  requestScroll(true);
  event.markHandled();
}

void Scroller::onRequestEdgeScroll(RequestEdgeScrollEvent& event) {
  pendingEdgePoint = event.position;
  markChanged(scrollKey);
  event.markHandled();
}

void Scroller::propertiesChanged(ChangeSet& set) {
  UIComponent::propertiesChanged(set);
  // A change of bounds runs a frame so the placement follows the new viewport.
  if (set.contains(boundsKey)) requestAnimationFrame();
  if (set.contains(&fitContentWidth) || set.contains(&fitContentHeight)) {
    // Turning either fit flag on or off clears the fitted size here; afterUpdate computes it again
    // from the content.
    setContentSize(gfx::Size{0, 0});
    contentChanged = true;
  }
}

// Order matters: the refit comes first so the range applyScroll computes uses the new content
// size, and each request moves targetOffset from where the previous one left it before the single
// applyScroll at the end.
void Scroller::afterUpdate() {
  if (contentChanged) fitToContent();
  if (pendingVisibleRect) {
    const VisibleRectRequest request = *pendingVisibleRect;
    pendingVisibleRect.reset();
    revealRect(request.rect, request.animate);
  }
  if (pendingEdgePoint) {
    const gfx::Point local = fromWindow(*pendingEdgePoint);
    pendingEdgePoint.reset();
    // Near the leading edge the target grows by half a wheel step (toward the start), near the
    // trailing edge it shrinks, and a point between the zones changes nothing. With length 200 and
    // step 50, a coordinate of 10 adds 25.
    const float c = orientation == Vertical ? local.y : local.x;
    const float len = length();
    const float edge = edgeZone(len);
    if (c < edge) {
      targetOffset += 0.5f * wheelStep;
      requestScroll(true);
    } else if (c > len - edge) {
      targetOffset += -0.5f * wheelStep;
      requestScroll(true);
    }
  }
  if (pendingEnsureVisible) {
    const EnsureVisibleRequest request = std::move(*pendingEnsureVisible);
    pendingEnsureVisible.reset();
    // Both the descendant and the content are measured in window coordinates; subtracting the
    // content's window origin turns the outset bounds into content coordinates for revealRect.
    const gfx::Rect bounds = request.component->getWindowBounds().makeOutset(request.margin, request.margin);
    const gfx::Point origin = content->getWindowPosition();
    revealRect(bounds.makeOffset(-origin.x, -origin.y), request.animate);
  }
  if (scrollPending) applyScroll();
}

void Scroller::fitToContent() {
  const gfx::Size most = getMaxSize();
  const gfx::Size preferred = content->getPreferredSize(true);
  // The scroller takes the content's preferred extent, limited by its own maximum size, only along
  // the flagged axes.
  if (fitContentWidth) setContentWidth(std::min(most.width, preferred.width));
  if (fitContentHeight) setContentHeight(std::min(preferred.height, most.height));
  // A change of the content's size or layout always re-clamps the offset.
  scrollPending = true;
  contentChanged = false;
}

void Scroller::revealRect(const gfx::Rect& rect, bool animate) {
  // An edge at content position e shows at t + e in the viewport. Example: length 100, t = -50,
  // rect 120..160: the far edge shows at 110, so t becomes -60; the near edge then shows at 60 and
  // stays. For a rect taller than the viewport both edges move and the near edge ends at 0.
  const float a = orientation == Vertical ? rect.top : rect.left;
  const float b = orientation == Vertical ? rect.bottom : rect.right;
  const float len = length();
  float t = targetOffset;
  // Moves t by the least amount that puts one edge inside the viewport.
  const auto bringInside = [&t, len](float edge) {
    if (t + edge < 0) {
      t = -edge;
    } else if (t + edge > len) {
      t = len - edge;
    } else {
      return false;
    }
    return true;
  };
  // The far edge first, the near edge last, so the near edge wins.
  const bool farMoved = bringInside(b);
  const bool nearMoved = bringInside(a);
  // An already visible rectangle requests no scroll. The new target is not clamped here;
  // placeContent does that.
  if (!farMoved && !nearMoved) return;
  targetOffset = t;
  requestScroll(animate);
}

void Scroller::applyScroll() {
  // The range is fixed when each scroll starts; with content shorter than the viewport minOffset
  // is positive, and the clamp keeps the offset at 0.
  fromOffset = contentAnchor();
  minOffset = length() - contentLength();
  if (animateScroll) {
    animationStart = currentTimeMs();
    requestAnimationFrame();
  } else {
    // Placing at once and reading the anchor back keeps targetOffset equal to the clamped, snapped
    // offset, so later relative steps start from the real position.
    placeContent(targetOffset);
    targetOffset = contentAnchor();
    fromOffset = targetOffset;
  }
  scrollPending = false;
}

void Scroller::placeContent(float v) {
  // Example: pixel scale 2 and v = -10.3 give floor(-20.6 + 0.5) / 2 = -10.5.
  v = std::min(0.0f, std::max(minOffset, v));
  const float scale = getPixelScale();
  const float r = std::floor(v * scale + 0.5f) / scale;
  if (orientation == Vertical) {
    content->anchorTop(r);
  } else {
    content->anchorLeft(r);
  }
  // scrolled fires only when the snapped value changes, and it carries the unsnapped clamped v.
  const bool changed = r != appliedOffset;
  appliedOffset = r;
  if (changed) scrolled.emit(v);
}

void Scroller::animationFrame() {
  // Without smoothing the frame only re-clamps, as a finished animation does.
  const float t = smoothingTime > 0
                      ? static_cast<float>(currentTimeMs() - animationStart) * 0.001f / smoothingTime
                      : 1.0f;
  if (t >= 1) {
    placeContent(targetOffset);
    targetOffset = contentAnchor();
    return;
  }
  // Linear interpolation from where the content stood when the scroll began.
  const float p = fromOffset + (targetOffset - fromOffset) * t;
  const float m = std::max(minOffset, p);
  placeContent(p);
  // Once the interpolated position leaves the valid range the animation
  // ends there, dropping wheel steps beyond the end.
  if (minOffset > p || m > 0) {
    targetOffset = contentAnchor();
  } else {
    requestAnimationFrame();
  }
}

}  // namespace corvalynth::ui
