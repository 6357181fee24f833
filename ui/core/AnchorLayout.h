#pragma once

#include "gfx/Point.h"
#include "ui/core/Insets.h"

namespace corvalynth::ui {

class UIComponent;

// The anchor layout of a component: which of its edges are anchored inside
// its parent's content area and at what distances, the sizing modes those
// anchors give, and the measuring and placing of a component's children by
// their anchors. A component holds one and forwards to it.
class AnchorLayout {
 public:
  const Insets& getAnchors() const { return anchors; }

  // Anchors the given edges (edges anchored before stay anchored) and takes
  // the distances; true when the distances changed.
  bool anchorEdges(bool top, bool right, bool bottom, bool left, const Insets& distances);

  // The sizing mode the anchored edges give an axis: fill when both ends are
  // anchored, end when only the end is, start otherwise.
  int derivedHorizontalSizing() const { return derivedMode(anchoredLeft, anchoredRight); }
  int derivedVerticalSizing() const { return derivedMode(anchoredTop, anchoredBottom); }
  // A sizing mode set explicitly is no longer derived from the anchors.
  void setHorizontalSizingExplicit() { horizontalSizingExplicit = true; }
  void setVerticalSizingExplicit() { verticalSizingExplicit = true; }
  bool isHorizontalSizingExplicit() const { return horizontalSizingExplicit; }
  bool isVerticalSizingExplicit() const { return verticalSizingExplicit; }

  // The default measure of a component: its fixed size, else its padding and
  // content size within its minimum and maximum for the available size.
  static gfx::Size measure(const UIComponent& component, gfx::Size available);
  // Places the laid-out children of `parent` inside its content area and
  // returns the extent they need (the parent's new minimum size).
  static gfx::Size layoutChildren(UIComponent& parent);
  // Places one child inside the parent's content area from start to end.
  static void placeChild(const UIComponent& parent, UIComponent& child, gfx::Point start, gfx::Point end);

 private:
  static int derivedMode(bool startAnchored, bool endAnchored);

  Insets anchors;
  bool anchoredLeft = false;
  bool anchoredRight = false;
  bool anchoredTop = false;
  bool anchoredBottom = false;
  bool horizontalSizingExplicit = false;
  bool verticalSizingExplicit = false;
};

}  // namespace corvalynth::ui
