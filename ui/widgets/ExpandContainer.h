#pragma once

#include <cstdint>

#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

// The axis an ExpandContainer animates.
enum ExpandMode : std::int32_t { ExpandHeight = 0, ExpandWidth = 1, ExpandBoth = 2 };

// A component that slides open and shut: along its mode's axis it fixes its
// size to a fraction of what its children need, easing from nothing to all
// of it and back, clipping its children while not fully open. Fully open it
// keeps following its children's extent.
class ExpandContainer : public UIComponent {
 public:
  ExpandContainer();
  ~ExpandContainer() override;

  // Starts opening or closing (reversing a running animation in place);
  // immediate jumps to the end state.
  void setExpanded(bool expand, bool immediate);
  bool isExpanded() const { return expanded; }
  float getFraction() const { return fraction; }

  void animationFrame() override;
  void layoutChildren() override;

  ExpandMode mode = ExpandHeight;
  EventSlot<ExpandContainer&> expandStarted;
  // Fired whenever the expansion is applied outside an animation while open.
  EventSlot<ExpandContainer&> expandFinished;
  EventSlot<ExpandContainer&> collapseStarted;
  EventSlot<ExpandContainer&> collapseFinished;
  float fromFraction = 0;
  float toFraction = 1;
  float duration = 0.2f;  // seconds; 0 or less applies the end state at once

 private:
  void applyExpansion();
  std::int64_t durationMs() const;

  std::int64_t startTime;
  float fraction = 0;
  bool expanded = true;
  // The fixed width and height this container itself set last; -2 for none.
  float savedFixedWidth = -2;
  float savedFixedHeight = -2;
};

}  // namespace corvalynth::ui
