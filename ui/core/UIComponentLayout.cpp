// Layout properties of UIComponent; the anchor layout itself is AnchorLayout.
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

void UIComponent::setFixedWidth(float width) {
  setFixedSize(width, fixedSize.height);
}

void UIComponent::setFixedHeight(float height) {
  setFixedSize(fixedSize.width, height);
}

void UIComponent::setFixedSize(float width, float height) {
  // A negative value means "not fixed" and is stored as -1.
  const gfx::Size next{width < 0 ? -1.0f : width, height < 0 ? -1.0f : height};
  if (!differs(next, fixedSize)) return;
  fixedSize = next;
  // Re-submitting the current size lets setSize re-evaluate it against the changed fixed size.
  setSize(size);
  // layoutKey schedules this component's own runUpdateLayout. requestParentLayout marks the
  // parent, whose layout places this one.
  markChanged(layoutKey);
  requestParentLayout();
}

void UIComponent::setContentSize(float width, float height) {
  // Unlike setFixedSize, this marks only the parent's layout and not its own.
  if (!differs(gfx::Size{width, height}, contentSize)) return;
  contentSize = {width, height};
  requestParentLayout();
  setSize(size);
}

void UIComponent::setMaxSize(float width, float height) {
  if (!differs(gfx::Size{width, height}, maxSize)) return;
  maxSize = {width, height};
  // Marked under its own address, so watchers keyed on &maxSize fire. setMinSize marks nothing of
  // its own.
  markChanged(&maxSize);
  requestParentLayout();
  setSize(size);
}

void UIComponent::setMinSize(float width, float height) {
  if (!differs(gfx::Size{width, height}, minSize)) return;
  minSize = {width, height};
  requestParentLayout();
  setSize(size);
}

void UIComponent::setPadding(const Insets& insets) {
  if (!differs(insets, padding)) return;
  padding = insets;
  markChanged(layoutKey);
  requestParentLayout();
}

void UIComponent::setOffset(gfx::Point p) {
  if (!differs(p.x, offset.x) && !differs(p.y, offset.y)) return;
  offset = p;
  requestParentLayout();
}

void UIComponent::setHorizontalSizing(int mode) {
  // There is no equality check, so every call notifies. The explicit flag stops deriveSizingModes
  // from overwriting this mode.
  horizontalSizing = mode;
  anchorLayout.setHorizontalSizingExplicit();
  markChanged(&horizontalSizing);
  requestParentLayout();
}

void UIComponent::setVerticalSizing(int mode) {
  verticalSizing = mode;
  anchorLayout.setVerticalSizingExplicit();
  markChanged(&verticalSizing);
  requestParentLayout();
}

void UIComponent::setConstrainChildren(bool constrain) {
  if (constrain == constrainChildren) return;
  constrainChildren = constrain;
  markChanged(layoutKey);
}

// --- anchors ---

void UIComponent::anchorTop(float d) {
  // Only the top edge is flagged. The other three current distances are passed back unchanged.
  anchorEdges(true, false, false, false, Insets{d, getAnchors().right, getAnchors().bottom, getAnchors().left});
}

void UIComponent::anchorRight(float d) {
  anchorEdges(false, true, false, false, Insets{getAnchors().top, d, getAnchors().bottom, getAnchors().left});
}

void UIComponent::anchorBottom(float d) {
  anchorEdges(false, false, true, false, Insets{getAnchors().top, getAnchors().right, d, getAnchors().left});
}

void UIComponent::anchorLeft(float d) {
  anchorEdges(false, false, false, true, Insets{getAnchors().top, getAnchors().right, getAnchors().bottom, d});
}

void UIComponent::anchorLeftRight(float left, float right) {
  // These are two separate anchorEdges calls, and the second sees the anchors that the first set.
  anchorLeft(left);
  anchorRight(right);
}

void UIComponent::anchorTopLeft(float x, float y) {
  anchorLeft(x);
  anchorTop(y);
}

// Arguments are (right, top), the reverse axis order of anchorTopLeft(x, y).
void UIComponent::anchorTopRight(float right, float top) {
  anchorRight(right);
  anchorTop(top);
}

void UIComponent::anchorBottomRight(float x, float y) {
  anchorRight(x);
  anchorBottom(y);
}

void UIComponent::anchorAll(float top, float right, float bottom, float left) {
  anchorEdges(true, true, true, true, Insets{top, right, bottom, left});
}

void UIComponent::anchorEdges(bool top, bool right, bool bottom, bool left, const Insets& distances) {
  // anchorEdges reports whether any anchor moved. Sizing modes are re-derived either way, because
  // the set of anchored edges may imply a new mode.
  const bool moved = anchorLayout.anchorEdges(top, right, bottom, left, distances);
  deriveSizingModes();
  if (!moved) return;
  // A child is positioned by its parent's layout, so the parent is marked. A root marks itself,
  // and runUpdateLayout places it at its left and top anchors.
  if (auto p = getParent()) {
    p->markChanged(layoutKey);
  } else {
    markChanged(layoutKey);
  }
}

void UIComponent::deriveSizingModes() {
  // An explicit mode set by setHorizontalSizing wins over the one derived from the anchors.
  if (!anchorLayout.isHorizontalSizingExplicit()) {
    const int mode = anchorLayout.derivedHorizontalSizing();
    if (mode != horizontalSizing) {
      horizontalSizing = mode;
      requestParentLayout();
    }
  }
  if (!anchorLayout.isVerticalSizingExplicit()) {
    const int mode = anchorLayout.derivedVerticalSizing();
    if (mode != verticalSizing) {
      verticalSizing = mode;
      requestParentLayout();
    }
  }
}

// --- measuring and placing ---

gfx::Size UIComponent::measure(gfx::Size available) {
  return AnchorLayout::measure(*this, available);
}

gfx::Size UIComponent::getPreferredSize(bool natural) {
  // Measuring against zero available space gives the natural content size.
  gfx::Size s = measure({0, 0});
  if (!natural) {
    // For a non-natural query, a Fill axis keeps the component's current extent instead of its
    // content size.
    if (horizontalSizing == SizingFill) s.width = size.width;
    if (verticalSizing == SizingFill) s.height = size.height;
  }
  return s;
}

void UIComponent::layoutChildren() {
  // The extent the children occupy becomes the minimum size, so the component cannot shrink below
  // its laid-out children.
  const gfx::Size extent = AnchorLayout::layoutChildren(*this);
  setMinSize(extent.width, extent.height);
}

void UIComponent::placeChild(const boost::shared_ptr<UIComponent>& child, gfx::Point start, gfx::Point end) {
  AnchorLayout::placeChild(*this, *child, start, end);
}

void UIComponent::requestParentLayout() {
  if (auto p = getParent()) p->markChanged(layoutKey);
}

void UIComponent::runUpdateLayout() {
  // The order matters. The current size is applied so children are laid out inside it. The new
  // minimum then comes from their extent, and the final size is the preferred size under that
  // minimum.
  setSize(size);
  layoutChildren();
  setSize(getPreferredSize(false));
  // A root has no parent to place it, so it moves itself to its left/top anchor distances.
  if (!getParent()) setPosition({getAnchors().left, getAnchors().top});
}

}  // namespace corvalynth::ui
