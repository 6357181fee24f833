#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "ui/core/DragHandler.h"
#include "ui/core/Insets.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

class Scroller;

// A thin strip (11 units across) whose thumb shows which part of a
// Scroller's content is in view and drags the view. The bar follows the
// linked scroller weakly; it does not own it.
class Scrollbar : public UIComponent {
 public:
  static constexpr float kThickness = 11;

  Scrollbar();
  ~Scrollbar() override;

  // Follows another scroller (or none) from its next size or position change on.
  void setScroller(const boost::shared_ptr<Scroller>& target);
  // Recomputes the thumb's colour, visibility, position and length.
  void update();

  void propertiesChanged(ChangeSet& set) override;

  const boost::shared_ptr<UIComponent>& getThumb() const { return thumb; }

  Orientation orientation = Vertical;
  // Collapse the thumb while the content fits; otherwise it fills the bar then.
  bool autoHide = true;
  float thumbCornerRadius = 0;

 private:
  void onThumbPressed(DragHandler& handler, MouseEvent& event);
  void onThumbDragged(DragHandler& handler, MouseEvent& event);
  float along(gfx::Point p) const { return orientation == Vertical ? p.y : p.x; }
  float along(gfx::Size s) const { return orientation == Vertical ? s.height : s.width; }
  float across(gfx::Size s) const { return orientation == Vertical ? s.width : s.height; }

  boost::weak_ptr<Scroller> scroller;
  boost::shared_ptr<UIComponent> thumb;
  boost::shared_ptr<UIComponent> thumbBody;
  DragHandler dragHandler;
  float pressPosition = 0;
  float pressOffset = 0;
};

// The vertical bar the screens use.
class VScrollbar : public Scrollbar {
 public:
  VScrollbar();
  ~VScrollbar() override;

  // A vertical bar along the scroller's right edge, following it.
  static boost::shared_ptr<VScrollbar> attachTo(const boost::shared_ptr<Scroller>& scroller);
};

}  // namespace corvalynth::ui
