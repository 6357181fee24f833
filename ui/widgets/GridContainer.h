#pragma once

#include <cstdint>

#include "ui/core/Property.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

// Arranges its children in a table of `columns` columns, row by row (order
// 1) or column by column (any other order). Columns are as wide as their
// widest child and rows as high as their highest; room beyond that (when the
// grid's extent is fixed or filled) goes to one stretch column, or to all
// columns and rows in proportion to their natural sizes, or evenly.
class GridContainer : public UIComponent {
 public:
  explicit GridContainer(std::int32_t fillOrder);

  void layoutChildren() override;
  void propertiesChanged(ChangeSet& changed) override;

  std::int32_t order;
  float columnGap = 0;
  float rowGap = 0;
  std::int32_t stretchColumn = -1;  // outside 0 .. columns - 1: none
  std::int32_t columns = 2;         // at least 1 after the next update
  bool proportional = true;
  bool uniformColumns = false;
  bool uniformRows = false;

  // Property setters: write when the value differs, mark and repaint.
  void setColumns(std::int32_t value) { writeProperty(*this, columns, value); }
  void setStretchColumn(std::int32_t value) { writeProperty(*this, stretchColumn, value); }
  void setColumnGap(float value) { writeProperty(*this, columnGap, value); }
  void setRowGap(float value) { writeProperty(*this, rowGap, value); }
};

}  // namespace corvalynth::ui
