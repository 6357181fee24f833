/*
 * Builds click-level events on top of the drag-handler gestures it inherits. The constructor
 * subscribes to its own press, release, enter and leave slots, and attach adds the component's
 * double-click slot. Pressed-state changes, clicks, hover changes and double clicks all come out
 * as events that carry the component. Every subscription uses the handler's token, which is how
 * the destructor and detach remove them again.
 */
#include "ui/core/ClickHandler.h"

#include <algorithm>

#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

ClickHandler::ClickHandler() {
  const EventOwner token = getToken();
  pressed.then(token, this, &ClickHandler::onPressStarted);
  released.then(token, this, &ClickHandler::onPressEnded);
  entered.then(token, this, &ClickHandler::onHoverChanged);
  left.then(token, this, &ClickHandler::onHoverChanged);
}

ClickHandler::~ClickHandler() {
  if (const auto target = component.lock()) {
    // The double-click subscription is made on the component by this class, so it is removed here.
    // The base destructor only drops the six slots that DragHandler subscribed.
    target->getMouseEventSlot(MouseEvent::DoubleClick, 0).disconnect(getToken());
  }
  const EventOwner token = getToken();
  pressed.disconnect(token);
  released.disconnect(token);
  entered.disconnect(token);
  left.disconnect(token);
}

void ClickHandler::attach(const boost::shared_ptr<UIComponent>& target) {
  DragHandler::attach(target);
  if (target) target->getMouseEventSlot(MouseEvent::DoubleClick, 0).then(getToken(), this, &ClickHandler::onDoubleClick);
}

void ClickHandler::detach() {
  if (const auto target = component.lock()) {
    target->getMouseEventSlot(MouseEvent::DoubleClick, 0).disconnect(getToken());
  }
  DragHandler::detach();
}

void ClickHandler::onPressStarted(DragHandler&, MouseEvent& event) {
  isPressed_ = true;
  if (const auto target = component.lock()) {
    pressedChanged.emit(*target, event);
    target->repaint();
  }
}

void ClickHandler::onPressEnded(DragHandler&, MouseEvent& event) {
  isPressed_ = false;
  if (const auto target = component.lock()) {
    pressedChanged.emit(*target, event);
    // A click needs the pointer still over the component when the button comes up. A press that
    // ends through a capture-lost event changes the pressed state but never clicks.
    if (hovered && event.type == MouseEvent::Up) clicked.emit(*target, event);
    target->repaint();
  }
}

void ClickHandler::onHoverChanged(DragHandler&, MouseEvent& event) {
  if (const auto target = component.lock()) hoverChanged.emit(*target, event);
}

void ClickHandler::onDoubleClick(MouseEvent& event) {
  const auto target = component.lock();
  if (!target) return;
  if (!acceptChildTargets && event.target != target) return;
  if (std::find(acceptedButtons.begin(), acceptedButtons.end(), event.button) == acceptedButtons.end()) return;
  // Only a live subscriber takes the second press from the ordinary press.
  if (doubleClicked.liveHandlerCount() > 0) event.markHandled();
  doubleClicked.emit(*target, event);
}

}  // namespace corvalynth::ui
