#pragma once

#include <cstdint>

#include "ui/core/ModifierKeys.h"

namespace corvalynth::ui {

class KeyEvent;

// A shortcut: an exact set of modifier keys and one key code.
class KeyCombo {
 public:
  KeyCombo(ModifierKeys modifiers, std::int32_t key) : modifiers_(modifiers), key_(key) {}

  ModifierKeys getModifiers() const { return modifiers_; }
  std::int32_t getKey() const { return key_; }

  // A key-down with exactly these modifiers and this key.
  bool matches(const KeyEvent& event) const;

 private:
  ModifierKeys modifiers_;
  std::int32_t key_;
};

extern const KeyCombo shortcutCmdN, shortcutCmdS, shortcutCmdShiftS, shortcutCmdO, shortcutCmdF,
    shortcutCmdH, shortcutCmdV, shortcutCmdX, shortcutCmdC, shortcutCmdA, shortcutCmdZ,
    shortcutCmdShiftZ, shortcutCmdD, shortcutCmdT, shortcutCmdQ;

}  // namespace corvalynth::ui
