#pragma once

namespace corvalynth::ui {

// Four distances in the order top, right, bottom, left: the padding and the
// anchors of a component.
struct Insets {
  float top = 0;
  float right = 0;
  float bottom = 0;
  float left = 0;

  bool operator==(const Insets&) const = default;
};

// Visibility of a component: hidden keeps its layout space, collapsed not.
enum Visibility : int { Visible = 0, Hidden = 1, Collapsed = 2 };

// Placement of a component on one axis inside its parent.
enum Sizing : int { SizingStart = 0, SizingCentre = 1, SizingEnd = 2, SizingFill = 3 };

enum Orientation : int { Horizontal = 0, Vertical = 1 };

}  // namespace corvalynth::ui
