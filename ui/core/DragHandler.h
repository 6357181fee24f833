#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <vector>

#include "gfx/Point.h"
#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/UIEvents.h"

namespace corvalynth::ui {

class UIComponent;

// Turns the mouse events of one component into gestures: enter and leave, a
// press, moves while pressed, the start of a drag beyond a threshold, and the
// end of the press. While a press lasts the component holds the mouse
// capture. Owned by the widget that uses it; its subscriptions end with it.
class DragHandler : public EventTokenProvider {
 public:
  DragHandler() = default;
  DragHandler(const DragHandler&) = delete;
  DragHandler& operator=(const DragHandler&) = delete;
  virtual ~DragHandler();

  // Detaches first (a subclass's detach too), then follows the component.
  virtual void attach(const boost::shared_ptr<UIComponent>& component);
  // Ends a press in progress with a made-up capture-lost event, then stops
  // following the component.
  virtual void detach();

  bool isHovered() const { return hovered; }
  bool isButtonDown() const { return buttonDown; }
  bool isDragging() const { return dragging; }
  boost::shared_ptr<UIComponent> getComponent() const { return component.lock(); }

  EventSlot<DragHandler&, MouseEvent&> entered;
  EventSlot<DragHandler&, MouseEvent&> left;
  EventSlot<DragHandler&, MouseEvent&> pressed;
  EventSlot<DragHandler&, MouseEvent&> dragStarted;
  EventSlot<DragHandler&, MouseEvent&> released;
  EventSlot<DragHandler&, MouseEvent&> dragged;
  bool buttonDown = false;
  bool hovered = false;
  boost::weak_ptr<UIComponent> component;
  std::vector<std::int32_t> acceptedButtons{0};
  std::int32_t pressedButton = MouseEvent::kNoButton;
  bool dragging = false;
  float threshold = 3.0f;
  gfx::Point pressPosition;
  // Events aimed at descendants of the component count too.
  bool acceptChildTargets = false;
  bool repaintOnPress = false;
  bool repaintOnHover = false;

 protected:
  // Hooks for subclasses, after pressed, released and dragged fired.
  virtual void onPressed() {}
  virtual void onReleased() {}
  virtual void onDragged(MouseEvent&) {}

 private:
  void detachOwn();
  // The live component when the event is aimed at it (or a descendant when accepted).
  boost::shared_ptr<UIComponent> componentFor(const MouseEvent& event) const;
  bool hasUI(const boost::shared_ptr<UIComponent>& target) const;
  void onMouseMove(MouseEvent& event);
  void onMouseDown(MouseEvent& event);
  void onMouseUp(MouseEvent& event);
  void onMouseEnter(MouseEvent& event);
  void onMouseLeave(MouseEvent& event);
  void onCaptureLost(MouseEvent& event);
  void release(const boost::shared_ptr<UIComponent>& target, MouseEvent& event);
  void cancelPress();
};

}  // namespace corvalynth::ui
