/*
 * Tests key-down events against a fixed modifier set and key code, and defines the shared Command
 * shortcuts as constants.
 */
#include "ui/core/KeyCombo.h"

#include "ui/core/UIEvents.h"

namespace corvalynth::ui {

bool KeyCombo::matches(const KeyEvent& event) const {
  // Modifiers must be equal, not just included. Command+Shift+S (bits 8|1 = 9) does not match
  // shortcutCmdS, whose bits are 8.
  return event.getType() == KeyEvent::KeyDown && event.getModifiers() == modifiers_ &&
         event.getKey() == key_;
}

namespace {
constexpr std::int32_t kCmd = ModifierKeys::Command;
constexpr std::int32_t kCmdShift = ModifierKeys::Command | ModifierKeys::Shift;
}  // namespace

// Letter keys are given as uppercase character literals, whose values are the key codes 65 to 90
// that the key-name table names A to Z.
const KeyCombo shortcutCmdN{ModifierKeys(kCmd), 'N'};
const KeyCombo shortcutCmdS{ModifierKeys(kCmd), 'S'};
const KeyCombo shortcutCmdShiftS{ModifierKeys(kCmdShift), 'S'};
const KeyCombo shortcutCmdO{ModifierKeys(kCmd), 'O'};
const KeyCombo shortcutCmdF{ModifierKeys(kCmd), 'F'};
const KeyCombo shortcutCmdH{ModifierKeys(kCmd), 'H'};
const KeyCombo shortcutCmdV{ModifierKeys(kCmd), 'V'};
const KeyCombo shortcutCmdX{ModifierKeys(kCmd), 'X'};
const KeyCombo shortcutCmdC{ModifierKeys(kCmd), 'C'};
const KeyCombo shortcutCmdA{ModifierKeys(kCmd), 'A'};
const KeyCombo shortcutCmdZ{ModifierKeys(kCmd), 'Z'};
const KeyCombo shortcutCmdShiftZ{ModifierKeys(kCmdShift), 'Z'};
const KeyCombo shortcutCmdD{ModifierKeys(kCmd), 'D'};
const KeyCombo shortcutCmdT{ModifierKeys(kCmd), 'T'};
const KeyCombo shortcutCmdQ{ModifierKeys(kCmd), 'Q'};

}  // namespace corvalynth::ui
