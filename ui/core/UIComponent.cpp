/*
 * Implements a component's tree, geometry and visibility operations. Attaching a child hands it
 * this component's UI, and the UI queues it for an update pass. Detaching sends removingFromUI
 * down the subtree before the UI pointer is cleared. Moves and resizes invalidate the area before
 * and after the change so that both the old and the new area repaint. They also mark change keys
 * that the UI applies later and ask the UI to refresh the hover. Window coordinates come from one
 * walk up the raw parent pointers, which sums positions until the first transform turns up.
 */
#include "ui/core/UIComponent.h"

#include <algorithm>
#include <cmath>

#include "ui/core/LayerCache.h"
#include "ui/core/UI.h"

namespace corvalynth::ui {

const char* const UIComponent::layoutKey = "layout";
const char* const UIComponent::boundsKey = "bounds";
const char* const UIComponent::sizeKey = "size";

UIComponent::UIComponent() = default;

UIComponent::~UIComponent() {
  // No shared pointer to this component exists any more: detach the
  // children without marking anything here.
  std::vector<boost::shared_ptr<UIComponent>> former;
  // The children are taken out before the loop, so any handler that the detach reaches sees this
  // component with no children.
  former.swap(children);
  for (const auto& child : former) {
    child->invalidate(false);
    child->setParent(nullptr);
  }
}

boost::shared_ptr<UIComponent> UIComponent::self() {
  return boost::shared_from_raw(this);
}

// --- tree ---

void UIComponent::addChild(const boost::shared_ptr<UIComponent>& child) {
  insertChildAt(children.size(), child);
}

// With 4 children, -3 inserts at 0 and 10 inserts at 4, which appends.
void UIComponent::insertChild(int index, const boost::shared_ptr<UIComponent>& child) {
  // A negative index counts as 0, one past the end as the end.
  const std::size_t clamped = index < 0 ? 0 : std::min(static_cast<std::size_t>(index), children.size());
  insertChildAt(clamped, child);
}

void UIComponent::insertChildAt(std::size_t index, const boost::shared_ptr<UIComponent>& child) {
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(index), child);
  // The child is inserted before setParent runs, and setParent is what gives the child this
  // component's UI and queues its update. childAdded fires last, with the index at which the child
  // was inserted.
  markPaintBoundsDirty();
  child->setParent(self());
  child->invalidate(false);
  markChanged(layoutKey);
  childAdded.emit(*this, static_cast<int>(index), child);
}

void UIComponent::removeChild(const boost::shared_ptr<UIComponent>& child) {
  // The child is invalidated while it is still attached. When the child is not among the children,
  // nothing is removed and childRemoved does not fire, but paint bounds and layout are still
  // marked.
  child->invalidate(false);
  auto it = std::find(children.begin(), children.end(), child);
  if (it != children.end()) {
    const int index = static_cast<int>(it - children.begin());
    children.erase(it);
    child->setParent(nullptr);
    childRemoved.emit(*this, index, child);
  }
  markPaintBoundsDirty();
  markChanged(layoutKey);
}

void UIComponent::removeFromParent() {
  if (auto p = getParent()) p->removeChild(self());
}

void UIComponent::removeAllChildren() {
  invalidate(false);
  // The loop runs over a copy, and the list is cleared only after every child has been detached.
  // No childRemoved fires for these children.
  const auto former = children;
  for (const auto& child : former) {
    child->invalidate(false);
    child->setParent(nullptr);
  }
  children.clear();
  markChanged(layoutKey);
}

void UIComponent::setParent(const boost::shared_ptr<UIComponent>& newParent) {
  if (newParent) {
    parent = newParent;
    parentPointer = newParent.get();
    // A component that listens, or that has listeners below it, re-marks its new chain of
    // ancestors so that moves still reach those listeners.
    if (positionListenerBelow || positionChanged.handlerCount() > 0) notePositionListener();
    if (inheritStylesFrom(*newParent)) {
      markChanged(styles.changeKey());
      propagateStyles();
      stylesUpdated.emit(*this);
    }
    setUI(newParent->getUI());
    // Re-running measure on the current size picks up inherited state. Nothing happens when the
    // result is within 0.01 of the current size.
    setSize(size);
    markChanged(layoutKey);
    return;
  }
  // removingFromUI fires while the parent and the UI are still set. setUI(nullptr) then fires
  // removedFromUI.
  if (auto current = getUI()) notifyRemoving(current);
  parent.reset();
  parentPointer = nullptr;
  setUI(nullptr);
}

void UIComponent::notifyRemoving(const boost::shared_ptr<UI>& current) {
  // The flag stops a second notification for a subtree that has already been told. setUI clears it
  // when the old UI is left.
  if (removalNotified) return;
  removingFromUI.emit(*this, current);
  removalNotified = true;
  const auto copy = children;
  for (const auto& child : copy) {
    // Children that a handler has moved to another parent are skipped.
    if (child->getParent().get() == this) child->notifyRemoving(current);
  }
}

void UIComponent::setUI(const boost::shared_ptr<UI>& newUi) {
  const boost::shared_ptr<UI> old = getUI();
  // An unchanged UI ends the call here, which also ends the recursion into the children.
  if (old == newUi) return;
  ui = newUi;
  scheduledIn = nullptr;  // queued in the old UI at most
  const auto me = self();
  if (old) {
    old->cancelAnimationFrame(me);
    removalNotified = false;
    removedFromUI.emit(*this, old);
  }
  if (newUi) {
    addedToUI.emit(*this, newUi);
    // A frame request made before attaching is carried over to the new UI.
    if (frameRequested) newUi->requestAnimationFrame(me);
    newUi->scheduleUpdate(me);
  }
  const auto copy = children;
  for (const auto& child : copy) {
    if (child->getParent().get() == this) child->setUI(newUi);
  }
  // Focus is checked only after the subtree has left, and only for this component. A focused
  // descendant clears its own focus in its own setUI call.
  if (old && old->getFocused().get() == this) old->setFocus(nullptr);
}

bool UIComponent::isDescendantOf(const UIComponent* other, bool orSelf) const {
  if (orSelf && other == this) return true;
  // The walk follows raw parent pointers. When other is null it ends at the top and returns false.
  for (const UIComponent* node = liveParent(); node; node = node->liveParent()) {
    if (node == other) return true;
  }
  return false;
}

bool UIComponent::isAncestorOf(const boost::shared_ptr<UIComponent>& other, bool orSelf) const {
  return other && other->isDescendantOf(this, orSelf);
}

// --- geometry ---

gfx::Rect UIComponent::getBounds() const {
  return gfx::Rect::MakeXYWH(position.x, position.y, size.width, size.height);
}

void UIComponent::setPosition(gfx::Point p) {
  // A move of 0.01 or less is ignored. For example, going from x = 10 to x = 10.005 does nothing.
  if (!differs(p.x, position.x) && !differs(p.y, position.y)) return;
  invalidate(false);
  position = p;
  invalidate(false);
  markChanged(boundsKey);
  markPaintBoundsDirty();
  requestParentLayout();
  emitPositionChanged();
  if (auto current = getUI()) current->requestHoverUpdate();
}

// Depth first, the descendants that have a handler of positionChanged, in
// the marked branches only. Nothing runs during this walk, so the tree cannot
// change. Returns whether any was found (a disconnected handler may leave a
// mark behind: the walk that finds the branch silent clears it).
bool UIComponent::collectPositionListeners(std::vector<boost::shared_ptr<UIComponent>>& found) {
  const std::size_t before = found.size();
  for (const auto& child : children) {
    if (child->positionChanged.handlerCount() > 0) found.push_back(child);
    if (child->positionListenerBelow) child->collectPositionListeners(found);
  }
  // The mark is recomputed from what was found. If found held 2 entries before the walk and still
  // holds 2 after it, this branch is cleared.
  positionListenerBelow = found.size() > before;
  return positionListenerBelow;
}

void UIComponent::notePositionListener() {
  // The walk stops at the first ancestor that is already marked, because every ancestor of a
  // marked component is marked too.
  for (UIComponent* above = liveParent(); above && !above->positionListenerBelow; above = above->liveParent()) {
    above->positionListenerBelow = true;
  }
}

void UIComponent::emitPositionChanged() {
  // Only the few components that listen are told, in the order of the walk
  // over the tree as it was (a long list holds thousands that do not).
  std::vector<boost::shared_ptr<UIComponent>> listeners;
  if (positionListenerBelow) collectPositionListeners(listeners);
  // This component's own handlers run first, then the descendants' handlers in walk order.
  positionChanged.emit(*this);
  for (const auto& listener : listeners) listener->positionChanged.emit(*listener);
}

void UIComponent::setSize(gfx::Size proposed) {
  const gfx::Size s = measure(proposed);
  // The comparison is against the measured size, not the proposal, so a proposal that measure
  // clamps back to the current size changes nothing.
  if (!differs(s.width, size.width) && !differs(s.height, size.height)) return;
  invalidate(false);
  size = s;
  invalidate(false);
  markChanged(boundsKey);
  markChanged(sizeKey);
  markChanged(layoutKey);
  markPaintBoundsDirty();
  requestParentLayout();
  for (const auto& child : children) {
    // The extent of a fill child depends on this size, so the child is re-laid out.
    if (child->horizontalSizing == SizingFill || child->verticalSizing == SizingFill) {
      child->markChanged(layoutKey);
    }
  }
  sizeChanged.emit(*this);
  if (auto current = getUI()) current->requestHoverUpdate();
}

UIComponent::WindowPlace UIComponent::findWindowPlace(bool markLayersAbove) const {
  WindowPlace place;
  // Plain sums of the positions until a transform turns up (most trees have none).
  float x = 0, y = 0;
  const UIComponent* node = this;
  // For example, take root A, B at (10,0) under A, and C at (5,5) under B. For C, the walk adds
  // (5,5), then (10,0), and gives Translate(15,5). A's position is never added.
  for (UIComponent* above = liveParent(); above; above = above->liveParent()) {
    if (markLayersAbove && above->layerCache) above->layerCache->markDirty();
    place.ancestorsVisible = place.ancestorsVisible && above->visibility == Visible;
    if (!node->transform.isIdentity()) {
      // At the first transform, the sums gathered so far become the starting matrix. From then on,
      // each node applies its transform and then its position.
      if (!place.transformed) place.toWindow = gfx::Matrix::Translate(x, y);
      place.toWindow.postConcat(node->transform);
      place.transformed = true;
    }
    if (place.transformed) {
      place.toWindow.postTranslate(node->position.x, node->position.y);
    } else {
      x += node->position.x;
      y += node->position.y;
    }
    node = above;
  }
  if (!place.transformed) place.toWindow = gfx::Matrix::Translate(x, y);
  return place;
}

gfx::Rect UIComponent::WindowPlace::bounds(gfx::Size size) const {
  // Without a transform, only the translation is needed, so mapRect is skipped.
  if (transformed) return toWindow.mapRect(gfx::Rect::MakeSize(size));
  return gfx::Rect::MakeXYWH(toWindow.getTranslateX(), toWindow.getTranslateY(), size.width, size.height);
}

gfx::Matrix UIComponent::toWindowMatrix(bool& transformed) const {
  const WindowPlace place = findWindowPlace(false);
  transformed = place.transformed;
  return place.toWindow;
}

gfx::Rect UIComponent::getWindowBounds() const {
  return findWindowPlace(false).bounds(size);
}

gfx::Rect UIComponent::getWindowPaintBounds() {
  // The subtree's paint area in the parent's coordinates. A component with no parent returns it as
  // is.
  const gfx::Rect area = getPaintBounds().makeOffset(position.x, position.y);
  const auto parentNode = getParent();
  if (!parentNode) return area;
  bool transformed = false;
  const gfx::Matrix m = parentNode->toWindowMatrix(transformed);
  return transformed ? m.mapRect(area) : area.makeOffset(m.getTranslateX(), m.getTranslateY());
}

gfx::Point UIComponent::getWindowPosition() const {
  bool transformed = false;
  return toWindowMatrix(transformed).mapXY(0, 0);
}

gfx::Point UIComponent::toWindow(gfx::Point p) const {
  // Only the upper-left corner of the window bounds is added. Under a transform, that is the
  // corner of the mapped bounding box.
  const gfx::Rect bounds = getWindowBounds();
  return {p.x + bounds.left, p.y + bounds.top};
}

gfx::Point UIComponent::fromWindow(gfx::Point p) const {
  const gfx::Rect bounds = getWindowBounds();
  return {p.x - bounds.left, p.y - bounds.top};
}

// --- visibility ---

void UIComponent::setVisibility(int value) {
  if (value == visibility) return;
  visibility = value;
  // visibilityChanged reaches every descendant, since whether each one is showing depends on this
  // value.
  invalidatePaintArea(true);  // children that reach beyond it show or hide with it
  requestParentLayout();
  emitVisibilityChanged();
}

void UIComponent::setVisible(bool visible, bool collapse) {
  // When visible is true, collapse is ignored.
  setVisibility(visible ? Visible : (collapse ? Collapsed : Hidden));
}

void UIComponent::emitVisibilityChanged() {
  visibilityChanged.emit(*this);
  // The loop runs over a copy, because handlers may change the children.
  const auto copy = children;
  for (const auto& child : copy) child->emitVisibilityChanged();
}

bool UIComponent::isShowing() const {
  if (visibility != Visible) return false;
  for (const UIComponent* node = liveParent(); node; node = node->liveParent()) {
    if (node->visibility != Visible) return false;
  }
  return true;
}

float UIComponent::getPixelScale() const {
  const auto current = getUI();
  // A component that is not attached to a UI reports a scale of 1.
  return current ? current->getPixelScale() : 1.0f;
}

// --- input ---

void UIComponent::focus() {
  // Without a UI, nothing happens.
  if (auto current = getUI()) current->setFocus(self());
}

boost::shared_ptr<UIComponent> findInTree(const boost::shared_ptr<UIComponent>& root,
                                          const std::function<bool(UIComponent&)>& accept) {
  // The tree is searched in pre-order, with root tested before its children. root is dereferenced,
  // so it must not be empty.
  if (accept(*root)) return root;
  for (const auto& child : root->getChildren()) {
    if (auto found = findInTree(child, accept)) return found;
  }
  return {};
}

}  // namespace corvalynth::ui
