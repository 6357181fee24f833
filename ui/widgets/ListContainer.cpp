/*
 * Lays out a ListContainer's children one after another along a single axis. It first measures
 * every laid-out child as its preferred size plus anchors and notes which ones fill along the
 * stacking axis. When the list's own main extent is fixed or filled, the room left over after
 * sizes and spacings is shared among the fill children. Each child is then placed with placeChild,
 * and the list's minimum size is set from the preferred sizes. A change of orientation or spacing
 * marks the layout so this runs again.
 */
#include "ui/widgets/ListContainer.h"

#include <cmath>
#include <vector>

namespace corvalynth::ui {

ListContainer::ListContainer(std::int32_t axis) : orientation(axis) {}

void ListContainer::propertiesChanged(ChangeSet& changed) {
  UIComponent::propertiesChanged(changed);
  // Adding layoutKey makes the next update pass call layoutChildren again with the new axis or
  // gap.
  if (changed.contains(&orientation) || changed.contains(&spacing)) changed.add(layoutKey);
}

void ListContainer::layoutChildren() {
  const bool vertical = orientation == Vertical;
  struct Item {
    boost::shared_ptr<UIComponent> child;
    gfx::Size outer;  // preferred size plus anchors
    bool fill;        // fills along the stacking axis
  };

  std::vector<Item> items;
  float maxW = 0;
  float maxH = 0;
  for (const auto& child : getChildren()) {
    // Children that are not laid out take no slot and no spacing.
    if (!child->isLaidOut()) continue;
    const gfx::Size preferred = child->getPreferredSize(true);
    const Insets& a = child->getAnchors();
    const gfx::Size outer{preferred.width + a.left + a.right, preferred.height + a.top + a.bottom};
    const int mainSizing = vertical ? child->getVerticalSizing() : child->getHorizontalSizing();
    items.push_back({child, outer, mainSizing == SizingFill});
    maxW = std::max(maxW, outer.width);
    maxH = std::max(maxH, outer.height);
  }
  // Picks the stacking-axis length of a size: its height for a vertical list, its width for a
  // horizontal one.
  const auto mainOf = [vertical](gfx::Size s) { return vertical ? s.height : s.width; };
  // A child after the first gets a spacing before it unless it is empty and does not fill.
  const auto spacingDue = [&](std::size_t index) {
    return index > 0 && (items[index].fill || mainOf(items[index].outer) > 0);
  };

  gfx::Size extent = vertical ? gfx::Size{maxW, 0} : gfx::Size{0, maxH};
  const bool widthGiven = horizontalSizing == SizingFill || fixedSize.width >= 0;
  const bool heightGiven = verticalSizing == SizingFill || fixedSize.height >= 0;
  // Across the axis, every child gets the list's inner room when that room is given; otherwise it
  // gets the widest (or tallest) child's outer size.
  const float crossW = widthGiven ? size.width - padding.left - padding.right : maxW;
  const float crossH = heightGiven ? size.height - padding.top - padding.bottom : maxH;

  float free = 0;
  int fillCount = 0;
  // Free space only exists when the main extent is given. A list sized by its content has no room
  // beyond the sum, so fill children keep their preferred length.
  if (vertical ? heightGiven : widthGiven) {
    float sum = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (spacingDue(i)) sum += spacing;
      sum += mainOf(items[i].outer);
      if (items[i].fill) ++fillCount;
    }
    free = vertical ? size.height - padding.top - padding.bottom - sum
                    : size.width - padding.left - padding.right - sum;
  }
  // Overfull lists give fill children nothing extra rather than shrinking them.
  free = std::max(free, 0.0f);

  float pos = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (spacingDue(i)) {
      pos += spacing;
      (vertical ? extent.height : extent.width) += spacing;
    }
    // The extent adds the preferred length, not the fill share, so the minimum size never grows
    // from the space handed out.
    const float outerMain = mainOf(item.outer);
    float t = outerMain;
    if (item.fill && fillCount > 0) {
      // Example with free 10 and three fill children of length 0. The shares come out as 3.33 then
      // 3, 3.44 then 3, and 3.59 then 4. The total is 10, with no pixel lost.
      const float share = free / static_cast<float>(fillCount) + outerMain;
      t = std::round(share);
      free += share - t;  // the rounding remainder goes to the following fill children
    }
    (vertical ? extent.height : extent.width) += outerMain;
    if (vertical) {
      placeChild(item.child, {padding.left, padding.top + pos}, {padding.left + crossW, padding.top + pos + t});
    } else {
      placeChild(item.child, {padding.left + pos, padding.top}, {padding.left + pos + t, padding.top + crossH});
    }
    // A non-fill child may have a fractional length, so the next child starts on a whole unit
    // after it.
    pos += std::ceil(t);
  }

  // Padding is added back and the result rounded up, so the parent reserves at least the
  // whole-unit room the children need.
  setMinSize(std::ceil(extent.width + padding.left + padding.right),
             std::ceil(extent.height + padding.top + padding.bottom));
  repaint();
}

}  // namespace corvalynth::ui
