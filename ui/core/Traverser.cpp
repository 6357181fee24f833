/*
 * Walks a component tree depth first and defines three walkers: painting, hit testing and
 * Tab-order collection. traverse builds each node's window rectangle from its parent's origin. It
 * calls enter to decide whether to descend, visit before the children and leave after them, and a
 * true from any of these ends the whole walk. Render opens canvas saves in visit and closes them
 * in leave, so they nest with the tree. A cached layer is redrawn by a second Render whose
 * layerContent is that component.
 */
#include "ui/core/Traverser.h"

#include <algorithm>
#include <cmath>

#include "gfx/Canvas.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

bool traverse(const boost::shared_ptr<UIComponent>& node, Traverser& traverser, bool reverse, float originX,
              float originY) {
  const gfx::Size size = node->getSize();
  gfx::Rect rect = gfx::Rect::MakeSize(size);
  if (node->hasParent()) {
    const gfx::Point p = node->getPosition();
    rect = gfx::Rect::MakeXYWH(originX + p.x, originY + p.y, size.width, size.height);
  }
  // A false here skips the node and its subtree without calling leave, and the walk carries on
  // with the siblings.
  if (!traverser.enter(node, rect)) return false;
  // Stopping here skips leave, so Render's visit always returns false to keep its saves matched by
  // restores.
  if (traverser.visit(node, rect)) return true;
  const auto children = node->getChildren();  // a component may change its children meanwhile
  if (reverse) {
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      // Children take this node's left and top as their origin; a parent at (10, 20) with a child
      // positioned at (5, 5) gives the child a rectangle at (15, 25).
      if (traverse(*it, traverser, reverse, rect.left, rect.top)) return true;
    }
  } else {
    for (const auto& child : children) {
      if (traverse(child, traverser, reverse, rect.left, rect.top)) return true;
    }
  }
  return traverser.leave(node, rect);
}

namespace {

// Whole units outwards, kept inside the range an int holds exactly as a float.
std::int32_t wholeUnit(double value) {
  // Clamping before the cast keeps huge or infinite bounds from an undefined conversion; for
  // example, 3e9 becomes 2147483520.
  constexpr double kLimit = 2147483520.0;
  return static_cast<std::int32_t>(std::clamp(value, -kLimit, kLimit));
}

}  // namespace

namespace {

// A layer composited with no alpha over what is below leaves every pixel as
// it was, whatever is drawn into it.
bool layerShowsNothing(const UIComponent& component) {
  if (!component.hasLayerPaint()) return false;
  const gfx::Paint& paint = component.getLayerPaint();
  // Only this pairing of blend mode and alpha is treated as invisible; any other blend mode is
  // walked and drawn.
  return paint.getAlpha() == 0 && paint.getBlendMode() == gfx::BlendMode::kSrcOver;
}

}  // namespace

bool Render::enter(const boost::shared_ptr<UIComponent>& component, const gfx::Rect& rect) {
  if (!component->isVisible() || layerShowsNothing(*component)) return false;
  const gfx::Rect bounds = component->getVisualBounds().makeOffset(rect.left, rect.top);
  // Floor and ceil round outwards, so partly covered pixels still count; bounds from 3.4 to 7.2
  // give the area 3 to 8.
  const gfx::IRect area{wholeUnit(std::floor(bounds.left)), wholeUnit(std::floor(bounds.top)),
                        wholeUnit(std::ceil(bounds.right)), wholeUnit(std::ceil(bounds.bottom))};
  // Returning false means visit and leave never run for this subtree, so no saves are left open.
  if (!clip_.intersects(area)) return false;
  // Drawn through the layer image: nothing of the subtree is walked.
  return !drawCachedLayer(component, rect);
}

bool Render::drawCachedLayer(const boost::shared_ptr<UIComponent>& component, const gfx::Rect& rect) {
  // The layerContent_ check stops the nested walk of this same component from trying its cache
  // again and recursing without end.
  if (!component->isLayerCached() || !component->hasLayerPaint() || component.get() == layerContent_) return false;
  canvas_->save();
  const gfx::Point position = component->getPosition();
  canvas_->translate(position.x, position.y);
  canvas_->concat(component->getTransform());
  const bool drawn = component->paintLayerThroughCache(*canvas_, [&](gfx::Canvas& layer) {
    constexpr std::int32_t kLimit = 1 << 24;  // the whole layer: nothing in it is culled
    // The 1 << 24 limit is 16777216, which a float holds exactly.
    Render content(&layer, gfx::Region(gfx::IRect{-kLimit, -kLimit, kLimit, kLimit}), scale_, component.get());
    // The origin subtracts the position that traverse adds back for a node with a parent, so the
    // nested root gets the same rectangle as here.
    traverse(component, content, false, rect.left - position.x, rect.top - position.y);
  });
  canvas_->restore();
  return drawn;
}

bool Render::visit(const boost::shared_ptr<UIComponent>& component, const gfx::Rect& rect) {
  canvas_->save();
  // The margin widens the paint clip on every side: m = 2 on a 100 x 20 component clips to -2..102
  // by -2..22.
  const auto m = static_cast<float>(component->getPaintMargin());
  if (component.get() != layerContent_) {
    const gfx::Point position = component->getPosition();
    canvas_->translate(position.x, position.y);
    canvas_->concat(component->getTransform());
    if (component->hasLayerPaint()) {
      const gfx::Rect bounds = component->getVisualBounds();
      canvas_->saveLayer(&bounds, &component->getLayerPaint());
    }
  }
  // This inner save keeps the component's own paint clip from limiting its children.
  canvas_->save();
  canvas_->clipRect(gfx::Rect::MakeLTRB(-m, -m, rect.width() + m, rect.height() + m), true);
  component->paint(*canvas_, scale_);
  canvas_->restore();
  if (component->getClipChildren()) {
    canvas_->save();
    // This save stays open until leave, so the clip applies to every child drawn in between.
    canvas_->clipRect(gfx::Rect::MakeWH(rect.width(), rect.height()), true);
  }
  return false;
}

bool Render::leave(const boost::shared_ptr<UIComponent>& component, const gfx::Rect&) {
  // Restores run in the reverse order of visit's saves: the children clip, then the layer, then
  // the outer save.
  if (component->getClipChildren()) canvas_->restore();
  if (component->hasLayerPaint() && component.get() != layerContent_) canvas_->restore();
  canvas_->restore();
  return false;
}

bool FindHovered::enter(const boost::shared_ptr<UIComponent>& component, const gfx::Rect& rect) {
  if (!component->isVisible()) return false;
  if (checkMouseEnabled_) {
    const auto parent = component->getParent();
    // A parent that disables its children's mouse handling removes the whole subtree from the hit
    // test.
    if (parent && !parent->isChildrenMouseEnabled()) return false;
  }
  const gfx::Rect hit = component->getHitRect().makeOffset(rect.left, rect.top);
  // Only components that contain the point are entered, so leave runs only on components under the
  // point.
  return hit.contains(point_.x, point_.y);
}

bool FindHovered::leave(const boost::shared_ptr<UIComponent>& component, const gfx::Rect&) {
  // Returning false here lets an enclosing ancestor claim the hit in its own leave.
  if (checkMouseEnabled_ && !component->isMouseEnabled()) return false;
  *result_ = component;
  return true;
}

bool CollectTabItems::visit(const boost::shared_ptr<UIComponent>& component, const gfx::Rect&) {
  // enter always descends, so a hidden subtree is still walked; visibility is checked for each
  // component through isVisibleInTree.
  if (component->isFocusable() && component->getTabIndex() != -1 && component->isVisibleInTree()) {
    items_->push_back(component);
  }
  return false;
}

}  // namespace corvalynth::ui
