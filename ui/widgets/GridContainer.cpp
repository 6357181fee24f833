/*
 * Lays children out in a grid: each laid-out child takes the next cell in row or column order,
 * each column is as wide as its widest child and each row as tall as its tallest, and free space
 * on a filled or fixed axis goes to a stretch column, is shared in proportion, or is split evenly.
 * A change of any grid property becomes a layout request, with columns kept at 1 or more.
 */
#include "ui/widgets/GridContainer.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace corvalynth::ui {

GridContainer::GridContainer(std::int32_t fillOrder) : order(fillOrder) {}

void GridContainer::propertiesChanged(ChangeSet& changed) {
  UIComponent::propertiesChanged(changed);
  const void* keys[] = {&order, &columnGap, &rowGap, &stretchColumn, &columns, &proportional, &uniformColumns,
                        &uniformRows};
  if (std::none_of(std::begin(keys), std::end(keys), [&](const void* key) { return changed.contains(key); })) return;
  if (columns < 1) columns = 1;
  changed.add(layoutKey);
}

void GridContainer::layoutChildren() {
  // Any order other than 1 fills column by column.
  const bool rowByRow = order == 1;
  const std::size_t columnCount = static_cast<std::size_t>(std::max(columns, 1));
  // Collapsed children count for the number of rows but take no cell.
  const std::size_t rowCount = (getChildren().size() + columnCount - 1) / columnCount;

  struct Cell {
    boost::shared_ptr<UIComponent> child;
    std::size_t row;
    std::size_t column;
  };
  std::vector<Cell> cells;
  std::vector<float> colW(columnCount, 0);
  std::vector<float> rowH(rowCount, 0);
  std::size_t k = 0;
  for (const auto& child : getChildren()) {
    if (!child->isLaidOut()) continue;
    // k counts only laid-out children, so cells stay packed: column by column with 3 rows, k = 4
    // lands in row 1, column 1.
    Cell cell{child, rowByRow ? k / columnCount : k % rowCount, rowByRow ? k % columnCount : k / rowCount};
    ++k;
    const gfx::Size preferred = child->getPreferredSize(true);
    const Insets& a = child->getAnchors();
    colW[cell.column] = std::max(colW[cell.column], preferred.width + a.left + a.right);
    rowH[cell.row] = std::max(rowH[cell.row], preferred.height + a.top + a.bottom);
    cells.push_back(std::move(cell));
  }
  if (uniformColumns && !colW.empty()) std::fill(colW.begin(), colW.end(), *std::max_element(colW.begin(), colW.end()));
  if (uniformRows && !rowH.empty()) std::fill(rowH.begin(), rowH.end(), *std::max_element(rowH.begin(), rowH.end()));

  const float sumW = std::accumulate(colW.begin(), colW.end(), 0.0f);
  const float sumH = std::accumulate(rowH.begin(), rowH.end(), 0.0f);
  const float totalW = sumW + static_cast<float>(columnCount - 1) * columnGap;
  const float totalH = sumH + static_cast<float>(rowCount > 0 ? rowCount - 1 : 0) * rowGap;

  float freeW = 0;
  if (horizontalSizing == SizingFill || fixedSize.width >= 0) {
    freeW = std::max(0.0f, size.width - padding.left - totalW - padding.right);
  }
  float freeH = 0;
  if (verticalSizing == SizingFill || fixedSize.height >= 0) {
    freeH = std::max(0.0f, size.height - padding.top - totalH - padding.bottom);
  }
  const bool stretching = stretchColumn >= 0 && stretchColumn < static_cast<std::int32_t>(columnCount);

  float x = padding.left;
  float y = padding.top;
  for (const Cell& cell : cells) {
    if (rowByRow && cell.column == 0) x = padding.left;
    if (!rowByRow && cell.row == 0) y = padding.top;

    float extraW;
    if (stretching) {
      extraW = static_cast<std::int32_t>(cell.column) == stretchColumn ? freeW : 0;
    } else if (proportional && sumW > 0) {
      extraW = std::floor(colW[cell.column] * freeW / sumW);
    } else {
      // Without a stretch column or proportional sharing, columns end up equally wide: widths 30
      // and 70 with 20 free give 60 each, so extras of 30 and -10, and a column can end below its
      // preferred width.
      extraW = std::floor((sumW + freeW) / static_cast<float>(columnCount) - colW[cell.column]);
    }
    float extraH;
    if (proportional && sumH > 0) {
      extraH = std::floor(rowH[cell.row] * freeH / sumH);
    } else {
      extraH = std::floor((sumH + freeH) / static_cast<float>(rowCount) - rowH[cell.row]);
    }

    const float right = x + colW[cell.column] + extraW;
    const float bottom = y + rowH[cell.row] + extraH;
    placeChild(cell.child, {x, y}, {right, bottom});

    // All cells of a row share one height and extra, so the last column's bottom starts the next
    // row; column by column the same holds for rights.
    if (rowByRow) {
      x = right + columnGap;
      if (cell.column == columnCount - 1) y = bottom + rowGap;
    } else {
      y = bottom + rowGap;
      if (cell.row == rowCount - 1) x = right + columnGap;
    }
  }

  // The content size leaves out free space, giving the grid's preferred size.
  setContentSize(totalW + padding.left + padding.right, totalH + padding.top + padding.bottom);
}

}  // namespace corvalynth::ui
