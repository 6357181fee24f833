#pragma once

#include <cstdint>

#include "ui/core/Property.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

// Stacks its laid-out children along one axis in child order, `spacing`
// apart. Each child takes its preferred extent along the axis; children that
// fill along it share the free space when the list's own extent is given
// (fixed or filled); across the axis every child gets the full room and is
// placed in it by its own sizing. The list's minimum size fits its children.
class ListContainer : public UIComponent {
 public:
  explicit ListContainer(std::int32_t axis);

  void layoutChildren() override;
  void propertiesChanged(ChangeSet& changed) override;

  std::int32_t orientation;  // Orientation: 0 horizontal, 1 vertical
  float spacing = 0;

  // Property setters: write when the value differs, mark and repaint.
  void setSpacing(float value) { writeProperty(*this, spacing, value); }
};

class HListContainer : public ListContainer {
 public:
  HListContainer() : ListContainer(Horizontal) {}
};

class VListContainer : public ListContainer {
 public:
  VListContainer() : ListContainer(Vertical) {}
};

}  // namespace corvalynth::ui
