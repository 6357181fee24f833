/*
 * Follows six mouse-event slots of one component through a weak reference and turns them into
 * gesture events. A press of an accepted, not yet handled button takes the mouse capture and
 * records the button and position. Moves while pressed fire dragged, preceded once by dragStarted
 * when the distance from the press exceeds threshold. The press ends and released fires on the
 * matching button's release, on a capture loss, or on detach. The buttonDown flag is the shared
 * state that stops these paths from ending one press twice.
 */
#include "ui/core/DragHandler.h"

#include <algorithm>
#include <cmath>

#include "ui/core/MetaModePayload.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

namespace {

// The six normal-phase slots a handler follows.
constexpr int kFollowedTypes[] = {MouseEvent::Move,  MouseEvent::Down,  MouseEvent::Up,
                                  MouseEvent::Enter, MouseEvent::Leave, MouseEvent::CaptureLost};

}  // namespace

// Calls the non-virtual detachOwn, because a subclass's part is already destroyed when this
// destructor runs.
DragHandler::~DragHandler() {
  detachOwn();
}

void DragHandler::attach(const boost::shared_ptr<UIComponent>& target) {
  detach();
  component = target;
  if (!target) return;
  const EventOwner token = getToken();
  target->getMouseEventSlot(MouseEvent::Move, 0).then(token, this, &DragHandler::onMouseMove);
  target->getMouseEventSlot(MouseEvent::Down, 0).then(token, this, &DragHandler::onMouseDown);
  target->getMouseEventSlot(MouseEvent::Up, 0).then(token, this, &DragHandler::onMouseUp);
  target->getMouseEventSlot(MouseEvent::Enter, 0).then(token, this, &DragHandler::onMouseEnter);
  target->getMouseEventSlot(MouseEvent::Leave, 0).then(token, this, &DragHandler::onMouseLeave);
  target->getMouseEventSlot(MouseEvent::CaptureLost, 0).then(token, this, &DragHandler::onCaptureLost);
}

void DragHandler::detach() {
  detachOwn();
}

void DragHandler::detachOwn() {
  cancelPress();
  if (const auto target = component.lock()) {
    const EventOwner token = getToken();
    // Only the six slots subscribed in attach are dropped; a subclass removes any other slot it
    // subscribed.
    for (const int type : kFollowedTypes) target->getMouseEventSlot(type, 0).disconnect(token);
  }
  component.reset();
}

boost::shared_ptr<UIComponent> DragHandler::componentFor(const MouseEvent& event) const {
  auto target = component.lock();
  if (!target) return {};
  if (event.target == target) return target;
  if (acceptChildTargets && event.target && event.target->isDescendantOf(target.get(), false)) return target;
  return {};
}

bool DragHandler::hasUI(const boost::shared_ptr<UIComponent>& target) const {
  return target && target->getUI() != nullptr;
}

void DragHandler::onMouseEnter(MouseEvent& event) {
  hovered = true;
  entered.emit(*this, event);
  if (repaintOnHover) {
    if (const auto target = component.lock()) target->repaint();
  }
}

void DragHandler::onMouseLeave(MouseEvent& event) {
  hovered = false;
  left.emit(*this, event);
  if (repaintOnHover) {
    if (const auto target = component.lock()) target->repaint();
  }
}

void DragHandler::onMouseDown(MouseEvent& event) {
  const auto target = componentFor(event);
  // A press already marked handled starts nothing, nor does a button missing from acceptedButtons
  // (by default only button 0).
  if (!target || event.handled) return;
  if (std::find(acceptedButtons.begin(), acceptedButtons.end(), event.button) == acceptedButtons.end()) return;
  const auto ui = target->getUI();
  if (!ui) return;
  // Taken before buttonDown is set: the capture-lost of a re-taken capture ends nothing.
  ui->setMouseCapture(target, false);
  buttonDown = true;
  pressedButton = event.button;
  pressPosition = event.position;
  dragging = false;
  pressed.emit(*this, event);
  onPressed();
  event.markHandled();
  if (repaintOnPress) target->repaint();
}

void DragHandler::onMouseMove(MouseEvent& event) {
  const auto target = componentFor(event);
  if (!hasUI(target) || !buttonDown) return;
  if (!dragging) {
    const float dx = event.position.x - pressPosition.x;
    const float dy = event.position.y - pressPosition.y;
    // Uses the Euclidean distance from the press point. With threshold 3, a move of (2, 2) gives
    // 2.83 and stays a press, while (3, 1) gives 3.16 and starts the drag. dragged fires on every
    // move while pressed, before and after the drag starts.
    if (std::sqrt(dx * dx + dy * dy) > threshold) {
      dragging = true;
      dragStarted.emit(*this, event);
    }
  }
  dragged.emit(*this, event);
  onDragged(event);
  event.markHandled();
}

void DragHandler::onMouseUp(MouseEvent& event) {
  const auto target = componentFor(event);
  // Only the button that started the press ends it; releasing another button meanwhile is ignored.
  if (!target || event.button != pressedButton) return;
  release(target, event);
}

void DragHandler::release(const boost::shared_ptr<UIComponent>& target, MouseEvent& event) {
  if (!buttonDown) return;
  buttonDown = false;  // first: the capture release's capture-lost then ends nothing
  if (const auto ui = target ? target->getUI() : nullptr) ui->releaseMouseCapture();
  released.emit(*this, event);
  onReleased();
  event.markHandled();
  if (repaintOnPress && target) target->repaint();
  pressedButton = MouseEvent::kNoButton;
}

void DragHandler::onCaptureLost(MouseEvent& event) {
  const auto target = componentFor(event);
  // Unlike release, a capture loss neither releases the capture nor repaints, since the capture is
  // already gone.
  if (!hasUI(target) || !buttonDown) return;
  buttonDown = false;
  released.emit(*this, event);
  onReleased();
  event.markHandled();
  pressedButton = MouseEvent::kNoButton;
}

void DragHandler::cancelPress() {
  if (!buttonDown) return;
  // A made-up capture-lost event with no button and zero positions. It goes through release, so
  // the capture is still released when the component is alive.
  MouseEvent event(MouseEvent::CaptureLost, 2, MouseEvent::kNoButton, {0, 0}, {0, 0}, ModifierKeys(),
                   &emptyMetaModePayload(), false);
  release(component.lock(), event);
}

}  // namespace corvalynth::ui
