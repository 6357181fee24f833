#pragma once

#include <boost/shared_ptr.hpp>
#include <vector>

#include "gfx/Point.h"
#include "gfx/Rect.h"
#include "gfx/Region.h"

namespace corvalynth::gfx {
class Canvas;
}

namespace corvalynth::ui {

class UIComponent;

// A visitor of a component tree. Each operation gets the component and its
// window rectangle (UI units, transforms not applied). Traversers live on the
// stack of the code that walks.
class Traverser {
 public:
  // Whether the walk goes into this component at all.
  virtual bool enter(const boost::shared_ptr<UIComponent>& component, const gfx::Rect& rect) = 0;
  // Before the children; true stops the whole walk.
  virtual bool visit(const boost::shared_ptr<UIComponent>& component, const gfx::Rect& rect) = 0;
  // After the children; true stops the whole walk.
  virtual bool leave(const boost::shared_ptr<UIComponent>& component, const gfx::Rect& rect) = 0;

 protected:
  ~Traverser() = default;
};

// Walks the tree from `node` (children last-first when reversed); true when
// an operation stopped the walk. A node without a parent is placed at (0, 0);
// any other at the origin plus its position.
bool traverse(const boost::shared_ptr<UIComponent>& node, Traverser& traverser, bool reverse, float originX,
              float originY);

// Paints the visible components whose visual bounds meet the clip (UI units)
// on a canvas already scaled to UI units. A component whose layer is cached
// is drawn through its layer image (drawn anew by a walk of its own when
// stale). `layerContent` is the component of such a walk: the canvas stands
// in its coordinates and is its layer, so it is neither moved nor layered.
class Render final : public Traverser {
 public:
  Render(gfx::Canvas* canvas, gfx::Region clip, float scale, const UIComponent* layerContent = nullptr)
      : canvas_(canvas), clip_(std::move(clip)), scale_(scale), layerContent_(layerContent) {}

  bool enter(const boost::shared_ptr<UIComponent>& component, const gfx::Rect& rect) override;
  bool visit(const boost::shared_ptr<UIComponent>& component, const gfx::Rect& rect) override;
  bool leave(const boost::shared_ptr<UIComponent>& component, const gfx::Rect& rect) override;

 private:
  // Draws the component's layer through its image; false when it has none.
  bool drawCachedLayer(const boost::shared_ptr<UIComponent>& component, const gfx::Rect& rect);

  gfx::Canvas* canvas_;
  gfx::Region clip_;
  float scale_;
  const UIComponent* layerContent_;
};

// The hit test: the deepest, topmost visible component containing the point
// that is mouse-enabled. Walk it with reverse = true.
class FindHovered final : public Traverser {
 public:
  FindHovered(gfx::Point point, boost::shared_ptr<UIComponent>* result, bool checkMouseEnabled = true)
      : point_(point), result_(result), checkMouseEnabled_(checkMouseEnabled) {}

  bool enter(const boost::shared_ptr<UIComponent>& component, const gfx::Rect& rect) override;
  bool visit(const boost::shared_ptr<UIComponent>&, const gfx::Rect&) override { return false; }
  bool leave(const boost::shared_ptr<UIComponent>& component, const gfx::Rect& rect) override;

 private:
  gfx::Point point_;
  boost::shared_ptr<UIComponent>* result_;
  bool checkMouseEnabled_;
};

// The Tab candidates of a scope in walk order: focusable, tab index other
// than -1 and visible in the tree.
class CollectTabItems final : public Traverser {
 public:
  explicit CollectTabItems(std::vector<boost::shared_ptr<UIComponent>>* items) : items_(items) {}

  bool enter(const boost::shared_ptr<UIComponent>&, const gfx::Rect&) override { return true; }
  bool visit(const boost::shared_ptr<UIComponent>& component, const gfx::Rect& rect) override;
  bool leave(const boost::shared_ptr<UIComponent>&, const gfx::Rect&) override { return false; }

 private:
  std::vector<boost::shared_ptr<UIComponent>>* items_;
};

}  // namespace corvalynth::ui
