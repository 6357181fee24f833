/*
 * Supplies the shared empty meta-mode payload and builds pointer events, putting that payload in
 * place of a null drag payload so an event's payload is never null.
 */
#include "ui/core/UIEvents.h"

#include "ui/core/MetaModePayload.h"

namespace corvalynth::ui {

const MetaModePayload& emptyMetaModePayload() {
  static const MetaModePayload empty;
  return empty;
}

MouseEvent::MouseEvent(std::int32_t eventType, std::int32_t pointer, std::int32_t pressedButton, gfx::Point where,
                       gfx::Point movement, ModifierKeys held, const MetaModePayload* dragPayload, bool inverted)
    : type(eventType),
      pointerKind(pointer),
      button(pressedButton),
      inside(eventType != Leave),
      position(where),
      localPosition(where),
      delta(movement),
      modifiers(held),
      directionInverted(inverted),
      payload(dragPayload ? dragPayload : &emptyMetaModePayload()) {}

}  // namespace corvalynth::ui
