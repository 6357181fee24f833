/*
 * Builds a titled section around a tile grid. The grid's child-added and child-removed signals
 * switch the section's visibility. Changes to the bounds or to itemWidth recompute the column
 * count and fix the grid's width to exactly that many columns.
 */
#include "screens/installer/PluginSection.h"

#include <boost/make_shared.hpp>

#include "ui/core/StyleKeys.h"
#include "ui/core/TextStylePresets.h"
#include "ui/widgets/GridContainer.h"
#include "ui/widgets/Label.h"

namespace corvalynth::ui {

PluginSection::PluginSection(const std::wstring& title, float titleInset) {
  auto titleLabel = boost::make_shared<Label>();
  titleLabel->anchorTop(0);
  titleLabel->anchorLeft(titleInset);
  titleLabel->setText(title);
  titleLabel->setStyles(styleText22);
  titleLabel->setStyle<styles::TextWeight>(0);
  addChild(titleLabel);

  grid = boost::make_shared<GridContainer>(0);
  grid->anchorTop(45);
  grid->columnGap = 10;
  grid->rowGap = 0;
  auto self = boost::shared_from_raw(this);
  grid->childAdded.then(self, [this] { onGridChildrenChanged(); });
  grid->childRemoved.then(self, [this] { onGridChildrenChanged(); });
  addChild(grid);

  setClipChildren(true);
  setVisible(false, true);
}

PluginSection::~PluginSection() = default;

void PluginSection::onGridChildrenChanged() {
  setVisible(!grid->getChildren().empty(), true);
}

void PluginSection::propertiesChanged(ChangeSet& changed) {
  UIComponent::propertiesChanged(changed);
  if (!changed.contains(boundsKey) && !changed.contains(&itemWidth)) return;
  // Example: a width of 500 with itemWidth 217 gives 2 columns and a 434-wide grid; a width of 300
  // gives 1 column, and an itemWidth of 0 or less also gives 1.
  int columns = itemWidth > 0 ? static_cast<int>(getSize().width / itemWidth) : 1;
  if (columns < 2) columns = 1;
  grid->setColumns(columns);
  grid->setFixedWidth(static_cast<float>(columns) * itemWidth);
}

}  // namespace corvalynth::ui
