/*
 * Measures a component and places its children by their anchors, one axis at a time.
 * layoutChildren first collects the size the laid-out children need (anchor distances plus each
 * child's measure), but only on an axis where the parent is not fixed, not clipping and not
 * filling. It then sets the content area from the padding and the larger of the parent's preferred
 * size and that need. Next it places each child with placeChild and returns the extent the
 * children take.
 */
#include "ui/core/AnchorLayout.h"

#include <algorithm>
#include <cmath>

#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

namespace {

// Half away from zero: x + 0.49999997 with the sign of x, then truncated.
float snap(float x) {
  // Rounds half away from zero on both signs: 1.7 gives 2.19999997, truncated to 2; -1.2 gives
  // -1.69999997, truncated to -1.
  return std::trunc(x + std::copysign(0.49999997f, x));
}

// Distances ignore changes of 0.01 or less, as the component's properties do.
bool differs(float a, float b) {
  // 5.0 against 5.02 differs; against 5.005 it does not.
  return a - b > 0.01f || b - a > 0.01f;
}

bool differs(const Insets& a, const Insets& b) {
  return differs(a.top, b.top) || differs(a.right, b.right) || differs(a.bottom, b.bottom) || differs(a.left, b.left);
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
      // The offset is subtracted, not added: start 0, end 100, anchors 10 and 10, extent 40 and
      // offset 0 give 10 + (100 - 20 - 40) / 2 = 30.
      float x = start + anchorStart + (end - start - anchorStart - anchorEnd - extent) / 2 - offset;
      if (snapCentre) x = snap(x);
      return {x, extent};
    }
    case SizingEnd:
      return {end - anchorEnd - extent, extent};
    case SizingFill:
      // Fill ignores the measured extent: the extent is whatever the two anchors leave of the
      // area.
      return {start + anchorStart, end - start - anchorStart - anchorEnd};
    default:
      return {start + anchorStart, extent};
  }
}

// One axis of the default measure.
float measureAxis(float fixed, float paddingSum, float content, float available, float minimum, float maximum,
                  bool clip, bool fill) {
  // A negative fixed size means none is set.
  if (fixed >= 0) return fixed;
  const float base = std::max(paddingSum, content);
  // A clipping component takes the available size, raised to the minimum unless it fills and
  // capped by the maximum; padding or content still beats the maximum. Available 50, minimum 80,
  // maximum 200, content 30, not filling: 80.
  if (clip) {
    float v = available;
    if (!fill) v = std::max(v, minimum);
    v = std::min(v, maximum);
    return std::max(v, base);
  }
  // Without clipping the minimum is applied last, so it wins over a smaller maximum.
  float v = std::min(available, maximum);
  v = std::max(v, base);
  return std::max(v, minimum);
}

}  // namespace

bool AnchorLayout::anchorEdges(bool top, bool right, bool bottom, bool left, const Insets& distances) {
  // Edges are added before the distances are compared, so a newly anchored edge sticks even when
  // the call returns false.
  anchoredTop = anchoredTop || top;
  anchoredRight = anchoredRight || right;
  anchoredBottom = anchoredBottom || bottom;
  anchoredLeft = anchoredLeft || left;
  if (!differs(distances, anchors)) return false;
  anchors = distances;
  return true;
}

int AnchorLayout::derivedMode(bool startAnchored, bool endAnchored) {
  if (startAnchored && endAnchored) return SizingFill;
  if (endAnchored) return SizingEnd;
  return SizingStart;
}

gfx::Size AnchorLayout::measure(const UIComponent& c, gfx::Size available) {
  const Insets& padding = c.getPadding();
  return {measureAxis(c.fixedSize.width, padding.left + padding.right, c.contentSize.width, available.width,
                      c.minSize.width, c.maxSize.width, c.clipChildren, c.horizontalSizing == SizingFill),
          measureAxis(c.fixedSize.height, padding.top + padding.bottom, c.contentSize.height, available.height,
                      c.minSize.height, c.maxSize.height, c.clipChildren, c.verticalSizing == SizingFill)};
}

gfx::Size AnchorLayout::layoutChildren(UIComponent& parent) {
  const auto laidOut = [](const boost::shared_ptr<UIComponent>& child) { return child->isLaidOut(); };
  const Insets& padding = parent.getPadding();

  gfx::Size required;
  for (const auto& child : parent.getChildren()) {
    if (!laidOut(child)) continue;
    const gfx::Size m = child->measure({0, 0});
    const Insets& a = child->getAnchors();
    // Only an axis whose size follows its content grows with the children's needs.
    if (parent.fixedSize.width < 0 && !parent.clipChildren && parent.horizontalSizing != SizingFill) {
      required.width = std::max(required.width, a.left + a.right + m.width);
    }
    if (parent.fixedSize.height < 0 && !parent.clipChildren && parent.verticalSizing != SizingFill) {
      required.height = std::max(required.height, a.top + a.bottom + m.height);
    }
  }

  const gfx::Size own = parent.getPreferredSize(false);
  gfx::Size extent;
  if (!parent.getChildren().empty()) {
    const gfx::Point start{padding.left, padding.top};
    // The far edge of the content area: the parent's size, widened to hold the children's need
    // plus both paddings, less the end padding.
    const gfx::Point end{
        std::max(own.width, required.width + padding.left + padding.right) - padding.right,
        std::max(own.height, required.height + padding.top + padding.bottom) - padding.bottom};
    // Loops over a copy, so any change to the parent's child list during placing does not disturb
    // this loop.
    const auto copy = parent.getChildren();
    for (const auto& child : copy) {
      if (!laidOut(child)) continue;
      placeChild(parent, *child, start, end);
      const gfx::Size m = child->measure({0, 0});
      const Insets& a = child->getAnchors();
      // A constraining parent counts only the child's size past the start padding; otherwise both
      // anchors and both paddings are added.
      if (parent.constrainChildren) {
        extent.width = std::max(extent.width, m.width + start.x);
        extent.height = std::max(extent.height, m.height + start.y);
      } else {
        extent.width = std::max(extent.width, m.width + padding.left + a.left + padding.right + a.right);
        extent.height = std::max(extent.height, m.height + padding.top + a.top + padding.bottom + a.bottom);
      }
    }
  }
  return extent;
}

void AnchorLayout::placeChild(const UIComponent& parent, UIComponent& child, gfx::Point start, gfx::Point end) {
  const gfx::Size m = child.measure({0, 0});
  const float w = child.horizontalSizing == SizingFill ? child.size.width : m.width;
  const float h = child.verticalSizing == SizingFill ? child.size.height : m.height;
  // Mode 1 snaps only a centred position inside placeOnAxis; mode 2 snaps both positions whatever
  // the sizing mode.
  const bool snapCentre = child.pixelSnapping == 1;
  const Insets& a = child.getAnchors();
  AxisPlacement x = placeOnAxis(child.horizontalSizing, start.x, end.x, a.left, a.right, w, child.offset.x, snapCentre);
  AxisPlacement y = placeOnAxis(child.verticalSizing, start.y, end.y, a.top, a.bottom, h, child.offset.y, snapCentre);
  if (child.pixelSnapping == 2) {
    x.position = snap(x.position);
    y.position = snap(y.position);
  }
  if (parent.constrainChildren) {
    // The end is clamped before the start, so a child larger than the area ends up at the start.
    if (x.position + x.extent > end.x) x.position = end.x - x.extent;
    if (x.position < start.x) x.position = start.x;
    if (y.position + y.extent > end.y) y.position = end.y - y.extent;
    if (y.position < start.y) y.position = start.y;
  }
  child.setPosition({x.position, y.position});
  child.setSize({x.extent, y.extent});
}

}  // namespace corvalynth::ui
