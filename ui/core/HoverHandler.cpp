/*
 * Connects a handler to the Enter and Leave mouse slots of one component. It holds only a weak
 * reference, so it never keeps the component alive. attach always detaches first. Both slots then
 * call onEnterOrLeave, which fires hoverChanged and repaints only when the hovered state flips.
 */
#include "ui/core/HoverHandler.h"

#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

HoverHandler::~HoverHandler() {
  detachOwn();
}

void HoverHandler::attach(const boost::shared_ptr<UIComponent>& target) {
  // Detaching first means a handler is connected to at most one component. A null target leaves it
  // detached with hovered false.
  detach();
  component = target;
  if (!target) return;
  target->getMouseEventSlot(MouseEvent::Enter, 0).then(getToken(), this, &HoverHandler::onEnterOrLeave);
  target->getMouseEventSlot(MouseEvent::Leave, 0).then(getToken(), this, &HoverHandler::onEnterOrLeave);
}

void HoverHandler::detach() {
  detachOwn();
}

void HoverHandler::detachOwn() {
  if (const auto target = component.lock()) {
    target->getMouseEventSlot(MouseEvent::Enter, 0).disconnect(getToken());
    target->getMouseEventSlot(MouseEvent::Leave, 0).disconnect(getToken());
  }
  hovered = false;
  component.reset();
}

void HoverHandler::onEnterOrLeave(MouseEvent& event) {
  const auto target = component.lock();
  if (!target) return;
  if (!acceptChildTargets && event.target != target) return;
  const bool now = event.type == MouseEvent::Enter;
  // A repeated enter or leave changes nothing, so hoverChanged fires once per real change of
  // state.
  if (now == hovered) return;
  hovered = now;
  hoverChanged.emit(*target, event);
  target->repaint();
}

}  // namespace corvalynth::ui
