#pragma once

#include <boost/shared_ptr.hpp>

#include "gfx/Point.h"
#include "ui/core/UIEvents.h"

namespace corvalynth::ui {

class UIComponent;

// Requests a descendant sends up the tree (UIComponent::sendEvent) to the
// nearest Scroller above it.

// Scroll `component`, grown by `margin`, into view; a Scroller that is a
// proper ancestor of `boundary` leaves the request to the Scrollers inside it.
class RequestEnsureVisibleEvent : public UIEvent {
 public:
  boost::shared_ptr<UIComponent> component;
  bool animate = true;
  float margin = 0;
  boost::shared_ptr<UIComponent> boundary;
};

// Scroll by `amount` wheel steps (positive towards the start).
class RequestScrollEvent : public UIEvent {
 public:
  float amount = 0;
};

// Scroll by half a step when `position` (UI coordinates) lies in an edge zone.
class RequestEdgeScrollEvent : public UIEvent {
 public:
  gfx::Point position;
};

}  // namespace corvalynth::ui
