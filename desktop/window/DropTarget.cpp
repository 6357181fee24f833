/*
 * Picks the drag operation the window offers from the payload's target and drop flag, and forwards
 * a drop to the target only while it still lives.
 */
#include "desktop/window/DropTarget.h"

namespace corvalynth::platform {

DragOperation dropOperation(const ui::DragDropMetaModePayload* payload, bool ownFileDrag, ui::ModifierKeys modifiers) {
  if (!payload || !payload->dropTarget || !payload->dropEnabled) return DragOperation::None;
  if (ownFileDrag && !modifiers.alt()) return DragOperation::Move;
  return DragOperation::Copy;
}

void dropOnTarget(const ui::DragDropMetaModePayload& payload, float x, float y) {
  if (const auto target = payload.target.lock()) target->drop(x, y);
}

}  // namespace corvalynth::platform
