#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "ui/core/Property.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

class GridContainer;

// One titled section of the main list: a title over a grid of plug-in tiles
// filled column by column. It takes no room while the grid is empty, and
// has as many columns as whole `itemWidth`s fit in its width (at least one).
class PluginSection : public UIComponent {
 public:
  // `titleInset`: the distance of the title from the section's left edge.
  PluginSection(const std::wstring& title, float titleInset);
  ~PluginSection() override;

  void propertiesChanged(ChangeSet& changes) override;

  // The width of one column (write, markChanged, repaint).
  float itemWidth = 217;
  void setItemWidth(float value) { writeProperty(*this, itemWidth, value); }
  // Where the owner inserts and removes the tiles.
  boost::shared_ptr<GridContainer> grid;

 private:
  void onGridChildrenChanged();
};

}  // namespace corvalynth::ui
