#pragma once

#include <cstdint>
#include <string>

namespace corvalynth::ui {

// The held modifier keys as a bit set: 1 Shift, 2 Control, 4 Option, 8 Command.
class ModifierKeys {
 public:
  enum : std::int32_t { Shift = 1, Control = 2, Option = 4, Command = 8 };

  ModifierKeys() = default;
  explicit ModifierKeys(std::int32_t bits) : bits_(bits) {}

  std::int32_t bits() const { return bits_; }
  bool shift() const { return (bits_ & Shift) != 0; }
  bool control() const { return (bits_ & Control) != 0; }
  bool alt() const { return (bits_ & Option) != 0; }
  bool command() const { return (bits_ & Command) != 0; }

  // Every bit of the mask is held; an empty mask is always held.
  bool hasAll(ModifierKeys mask) const { return (bits_ & mask.bits_) == mask.bits_; }
  bool has(std::int32_t mask) const { return hasAll(ModifierKeys(mask)); }

  ModifierKeys& operator|=(std::int32_t bits) {
    bits_ |= bits;
    return *this;
  }
  bool operator==(const ModifierKeys&) const = default;

 private:
  std::int32_t bits_ = 0;
};

// Key codes follow the Windows virtual-key numbering.
namespace keys {
inline constexpr std::int32_t Backspace = 8, Tab = 9, Enter = 13, Escape = 27, End = 35, Home = 36,
                              Left = 37, Up = 38, Right = 39, Down = 40, Delete = 46;
}

// The display name of a key code ("F24", ".", "Num 0"); "NOKEY" for a code
// without a name. The text has static storage.
const wchar_t* keyName(std::int32_t code);

}  // namespace corvalynth::ui
