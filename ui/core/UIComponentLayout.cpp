// The anchor layout of UIComponent: sizing modes, measuring and placing.
#include <algorithm>
#include <cmath>

#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

namespace {

// Half away from zero: x + 0.49999997 with the sign of x, then truncated.
float snap(float x) {
  return std::trunc(x + std::copysign(0.49999997f, x));
}

// Start, centre, end and fill placement on one axis.
struct AxisPlacement {
  float position;
  float extent;
};

AxisPlacement placeOnAxis(int mode, float start, float end, float anchorStart, float anchorEnd, float extent,
                          float offset, bool snapCentre) {
  switch (mode) {
    case SizingCentre: {
      float x = start + anchorStart + (end - start - anchorStart - anchorEnd - extent) / 2 - offset;
      if (snapCentre) x = snap(x);
      return {x, extent};
    }
    case SizingEnd:
      return {end - anchorEnd - extent, extent};
    case SizingFill:
      return {start + anchorStart, end - start - anchorStart - anchorEnd};
    default:
      return {start + anchorStart, extent};
  }
}

// One axis of the default measure.
float measureAxis(float fixed, float paddingSum, float content, float available, float minimum, float maximum,
                  bool clip, bool fill) {
  if (fixed >= 0) return fixed;
  const float base = std::max(paddingSum, content);
  if (clip) {
    float v = available;
    if (!fill) v = std::max(v, minimum);
    v = std::min(v, maximum);
    return std::max(v, base);
  }
  float v = std::min(available, maximum);
  v = std::max(v, base);
  return std::max(v, minimum);
}

int derivedMode(bool startAnchored, bool endAnchored) {
  if (startAnchored && endAnchored) return SizingFill;
  if (endAnchored) return SizingEnd;
  return SizingStart;
}

}  // namespace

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
  setSize(size);
  markChanged(layoutKey);
  requestParentLayout();
}

void UIComponent::setContentSize(float width, float height) {
  if (!differs(gfx::Size{width, height}, contentSize)) return;
  contentSize = {width, height};
  requestParentLayout();
  setSize(size);
}

void UIComponent::setMaxSize(float width, float height) {
  if (!differs(gfx::Size{width, height}, maxSize)) return;
  maxSize = {width, height};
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
  horizontalSizing = mode;
  horizontalSizingExplicit = true;
  markChanged(&horizontalSizing);
  requestParentLayout();
}

void UIComponent::setVerticalSizing(int mode) {
  verticalSizing = mode;
  verticalSizingExplicit = true;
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
  anchorEdges(true, false, false, false, Insets{d, anchors.right, anchors.bottom, anchors.left});
}

void UIComponent::anchorRight(float d) {
  anchorEdges(false, true, false, false, Insets{anchors.top, d, anchors.bottom, anchors.left});
}

void UIComponent::anchorBottom(float d) {
  anchorEdges(false, false, true, false, Insets{anchors.top, anchors.right, d, anchors.left});
}

void UIComponent::anchorLeft(float d) {
  anchorEdges(false, false, false, true, Insets{anchors.top, anchors.right, anchors.bottom, d});
}

void UIComponent::anchorLeftRight(float left, float right) {
  anchorLeft(left);
  anchorRight(right);
}

void UIComponent::anchorTopLeft(float x, float y) {
  anchorLeft(x);
  anchorTop(y);
}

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
  anchoredTop = anchoredTop || top;
  anchoredRight = anchoredRight || right;
  anchoredBottom = anchoredBottom || bottom;
  anchoredLeft = anchoredLeft || left;
  deriveSizingModes();
  if (!differs(distances, anchors)) return;
  anchors = distances;
  if (auto p = getParent()) {
    p->markChanged(layoutKey);
  } else {
    markChanged(layoutKey);
  }
}

void UIComponent::deriveSizingModes() {
  if (!horizontalSizingExplicit) {
    const int mode = derivedMode(anchoredLeft, anchoredRight);
    if (mode != horizontalSizing) {
      horizontalSizing = mode;
      requestParentLayout();
    }
  }
  if (!verticalSizingExplicit) {
    const int mode = derivedMode(anchoredTop, anchoredBottom);
    if (mode != verticalSizing) {
      verticalSizing = mode;
      requestParentLayout();
    }
  }
}

// --- measuring and placing ---

gfx::Size UIComponent::measure(gfx::Size available) {
  return {measureAxis(fixedSize.width, padding.left + padding.right, contentSize.width, available.width,
                      minSize.width, maxSize.width, clipChildren, horizontalSizing == SizingFill),
          measureAxis(fixedSize.height, padding.top + padding.bottom, contentSize.height, available.height,
                      minSize.height, maxSize.height, clipChildren, verticalSizing == SizingFill)};
}

gfx::Size UIComponent::getPreferredSize(bool natural) {
  gfx::Size s = measure({0, 0});
  if (!natural) {
    if (horizontalSizing == SizingFill) s.width = size.width;
    if (verticalSizing == SizingFill) s.height = size.height;
  }
  return s;
}

void UIComponent::layoutChildren() {
  const auto laidOut = [](const boost::shared_ptr<UIComponent>& child) { return child->visibility != Collapsed; };

  gfx::Size required;
  for (const auto& child : children) {
    if (!laidOut(child)) continue;
    const gfx::Size m = child->measure({0, 0});
    if (fixedSize.width < 0 && !clipChildren && horizontalSizing != SizingFill) {
      required.width = std::max(required.width, child->anchors.left + child->anchors.right + m.width);
    }
    if (fixedSize.height < 0 && !clipChildren && verticalSizing != SizingFill) {
      required.height = std::max(required.height, child->anchors.top + child->anchors.bottom + m.height);
    }
  }

  const gfx::Size own = getPreferredSize(false);
  gfx::Size extent;
  if (!children.empty()) {
    const gfx::Point start{padding.left, padding.top};
    const gfx::Point end{
        std::max(own.width, required.width + padding.left + padding.right) - padding.right,
        std::max(own.height, required.height + padding.top + padding.bottom) - padding.bottom};
    const auto copy = children;
    for (const auto& child : copy) {
      if (!laidOut(child)) continue;
      placeChild(child, start, end);
      const gfx::Size m = child->measure({0, 0});
      if (constrainChildren) {
        extent.width = std::max(extent.width, m.width + start.x);
        extent.height = std::max(extent.height, m.height + start.y);
      } else {
        extent.width = std::max(extent.width, m.width + padding.left + child->anchors.left + padding.right +
                                                  child->anchors.right);
        extent.height = std::max(extent.height, m.height + padding.top + child->anchors.top + padding.bottom +
                                                    child->anchors.bottom);
      }
    }
  }

  if (differs(extent, minSize)) {
    minSize = extent;
    requestParentLayout();
    setSize(size);
  }
}

void UIComponent::placeChild(const boost::shared_ptr<UIComponent>& child, gfx::Point start, gfx::Point end) {
  const gfx::Size m = child->measure({0, 0});
  const float w = child->horizontalSizing == SizingFill ? child->size.width : m.width;
  const float h = child->verticalSizing == SizingFill ? child->size.height : m.height;
  const bool snapCentre = child->pixelSnapping == 1;
  AxisPlacement x = placeOnAxis(child->horizontalSizing, start.x, end.x, child->anchors.left, child->anchors.right,
                                w, child->offset.x, snapCentre);
  AxisPlacement y = placeOnAxis(child->verticalSizing, start.y, end.y, child->anchors.top, child->anchors.bottom, h,
                                child->offset.y, snapCentre);
  if (child->pixelSnapping == 2) {
    x.position = snap(x.position);
    y.position = snap(y.position);
  }
  if (constrainChildren) {
    if (x.position + x.extent > end.x) x.position = end.x - x.extent;
    if (x.position < start.x) x.position = start.x;
    if (y.position + y.extent > end.y) y.position = end.y - y.extent;
    if (y.position < start.y) y.position = start.y;
  }
  child->setPosition({x.position, y.position});
  child->setSize({x.extent, y.extent});
}

void UIComponent::requestParentLayout() {
  if (auto p = getParent()) p->markChanged(layoutKey);
}

void UIComponent::runUpdateLayout() {
  setSize(size);
  layoutChildren();
  setSize(getPreferredSize(false));
  if (!getParent()) setPosition({anchors.left, anchors.top});
}

}  // namespace corvalynth::ui
