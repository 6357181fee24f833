/*
 * Starts and ends meta mode, during which pointer events carry a shared payload. Entering and
 * leaving swaps the hovered component's ordinary hover state for the mode and recomputes its
 * cursor.
 */
#include <boost/make_shared.hpp>

#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

boost::shared_ptr<UIComponent> UI::metaModeTarget() const {
  auto under = hovered.lock();
  const auto holder = captured.lock();
  // While another component holds the capture, the hovered one gets no hover event and no cursor
  // change.
  if (holder && holder != under) return {};
  return under;
}

void UI::beginMetaMode(const MetaModePayload& value) {
  if (payload) endMetaMode();
  payload = boost::make_shared<MetaModePayload>(value);
  metaModeBegan.emit(payload);
  if (const auto target = metaModeTarget()) {
    // Ordinary hovering ends; the moves that follow carry the payload.
    sendHoverEvent(target, MouseEvent::Leave, &emptyMetaModePayload());
    updateCursor(*target);
  }
}

void UI::endMetaMode() {
  if (!payload) return;
  const auto target = metaModeTarget();
  if (target) sendHoverEvent(target, MouseEvent::Enter, &emptyMetaModePayload());
  // The Enter goes out before the payload is cleared, but it carries the empty payload. The cursor
  // is recomputed after the reset so the ordinary cursor style applies.
  const auto ended = std::move(payload);
  payload.reset();
  if (target) updateCursor(*target);
  metaModeEnded.emit(ended);
}

}  // namespace corvalynth::ui
