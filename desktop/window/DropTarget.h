#pragma once

#include <cstdint>
#include <functional>

#include "ui/core/MetaModePayload.h"
#include "ui/core/ModifierKeys.h"

namespace corvalynth::ui {

// What a drag's payload calls at the drop, with the drop position in UI
// units; a target without a function does nothing.
class DropTarget {
 public:
  void drop(float x, float y) {
    if (onDrop) onDrop(x, y);
  }

  std::function<void(float, float)> onDrop;
};

}  // namespace corvalynth::ui

namespace corvalynth::platform {

// Drag operations as the desktop's drag and drop knows them.
enum class DragOperation : std::int32_t { None = 0, Copy = 1, Move = 16 };

// What the window offers a drag over it: nothing unless a component made
// itself the drop target and enabled the drop; then a copy, or a move when
// the drag is the view's own and Option is not held.
DragOperation dropOperation(const ui::DragDropMetaModePayload* payload, bool ownFileDrag, ui::ModifierKeys modifiers);

// Calls the payload's drop target, when it is still alive, with (x, y).
void dropOnTarget(const ui::DragDropMetaModePayload& payload, float x, float y);

}  // namespace corvalynth::platform
