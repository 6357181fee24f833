#pragma once

#include <cstdint>
#include <string>

#include "ui/core/ModifierKeys.h"

namespace corvalynth::ui {
class UI;
}

namespace corvalynth::platform {

// Key input reaches the UI in two steps: the desktop's key position becomes
// a Mac virtual key code (the hardware position, whatever the layout), and
// that becomes a key number of the Windows numbering the toolkit uses.

// Entries of the Mac key table: codes 0 to 126.
inline constexpr int kMacKeyTableSize = 127;

// The key number of a Mac virtual key code; 0 for an unmapped code and for
// every code from 127 up.
std::int32_t macKeyCodeToKey(std::uint32_t macKeyCode);

// The Mac virtual key code at an X11 key position (the evdev code + 8);
// kNoMacKey where no Mac key sits.
inline constexpr std::uint32_t kNoMacKey = 0xFFFF;
std::uint32_t x11KeycodeToMacKeyCode(std::uint32_t x11Keycode);

// The modifier keys a Linux user holds, in the toolkit's set: Control acts
// as Command (Ctrl+C copies), Super as Control, Alt as Option.
ui::ModifierKeys modifiersFromLinux(bool shift, bool control, bool alt, bool super);

// Whether a typed character reaches the UI as text: not NUL, not the byte
// order mark, not a private-use code point (function-key characters).
bool isTypedCharacter(char32_t c);

// A key press: modifiers, the key-down, then (when asked and Command is not
// held) every typed character in order. Whether the UI handled any of it.
bool translateKeyDown(ui::UI& ui, std::uint32_t macKeyCode, const std::u32string& characters,
                      ui::ModifierKeys modifiers, bool sendCharacters);

}  // namespace corvalynth::platform
