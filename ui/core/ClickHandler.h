#pragma once

#include "ui/core/DragHandler.h"

namespace corvalynth::ui {

// Clicks, double clicks, pressed-state and hover changes of one component,
// made from the gestures of its drag handler part. A click is a press and a
// release of the left button both over the component.
class ClickHandler : public DragHandler {
 public:
  ClickHandler();
  ~ClickHandler() override;

  void attach(const boost::shared_ptr<UIComponent>& component) override;
  void detach() override;

  bool isPressed() const { return isPressed_; }

  EventSlot<UIComponent&, MouseEvent&> clicked;
  EventSlot<UIComponent&, MouseEvent&> doubleClicked;
  EventSlot<UIComponent&, MouseEvent&> pressedChanged;
  EventSlot<UIComponent&, MouseEvent&> hoverChanged;

 private:
  void onPressStarted(DragHandler&, MouseEvent& event);
  void onPressEnded(DragHandler&, MouseEvent& event);
  void onHoverChanged(DragHandler&, MouseEvent& event);
  void onDoubleClick(MouseEvent& event);

  bool isPressed_ = false;
};

}  // namespace corvalynth::ui
