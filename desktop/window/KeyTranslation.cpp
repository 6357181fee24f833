/*
 * Translates desktop key input for the UI. An X11 keycode becomes a Mac virtual key code by a
 * linear search of the evdev pairs, and a Mac code becomes a toolkit key number by direct index
 * into a table built at compile time. translateKeyDown then delivers modifiers, the key-down and
 * the filtered typed characters to the UI in that order. Linux modifier flags are remapped
 * separately, so that Control acts as Command.
 */
#include "desktop/window/KeyTranslation.h"

#include <array>

#include "ui/core/UI.h"

namespace corvalynth::platform {

namespace {

// Built at compile time by an immediately invoked lambda; the array starts all zeros, so every
// code not listed maps to key 0, which callers read as unmapped.
constexpr std::array<std::int32_t, kMacKeyTableSize> kMacKeys = [] {
  std::array<std::int32_t, kMacKeyTableSize> table{};
  const std::pair<int, std::int32_t> entries[] = {
      // letters
      {0, 65}, {1, 83}, {2, 68}, {3, 70}, {4, 72}, {5, 71}, {6, 90}, {7, 88}, {8, 67}, {9, 86}, {11, 66},
      {12, 81}, {13, 87}, {14, 69}, {15, 82}, {16, 89}, {17, 84}, {31, 79}, {32, 85}, {34, 73}, {35, 80},
      {37, 76}, {38, 74}, {40, 75}, {45, 78}, {46, 77},
      // digits of the main row
      {18, 49}, {19, 50}, {20, 51}, {21, 52}, {22, 54}, {23, 53}, {25, 57}, {26, 55}, {28, 56}, {29, 48},
      // punctuation
      {24, 187}, {27, 189}, {43, 188}, {47, 190},
      // editing and navigation
      {36, 13}, {48, 9}, {49, 32}, {51, 8}, {53, 27}, {115, 36}, {116, 33}, {117, 46}, {119, 35}, {121, 34},
      {123, 37}, {124, 39}, {125, 40}, {126, 38},
      // modifier keys
      {56, 16}, {58, 18}, {59, 17},
      // keypad
      {65, 110}, {67, 106}, {69, 107}, {75, 111}, {76, 13}, {78, 109}, {82, 96}, {83, 97}, {84, 98}, {85, 99},
      {86, 100}, {87, 101}, {88, 102}, {89, 103}, {91, 104}, {92, 105},
      // function keys
      {122, 112}, {120, 113}, {99, 114}, {118, 115}, {96, 116}, {97, 117}, {98, 118}, {100, 119}, {101, 120},
      {109, 121}, {103, 122}, {111, 123}, {105, 124}, {107, 125}, {113, 126},
  };
  // A code listed twice keeps its later entry, and every listed code must stay below
  // kMacKeyTableSize to index the array.
  for (const auto& [code, key] : entries) table[code] = key;
  return table;
}();

// Linux evdev key codes (linux/input-event-codes.h) to Mac virtual key codes.
constexpr std::pair<std::uint32_t, std::uint32_t> kEvdevToMac[] = {
    {1, 53},    // Escape
    {2, 18},   {3, 19},   {4, 20},   {5, 21},   {6, 23},   {7, 22},   {8, 26},   {9, 28},   {10, 25},  {11, 29},
    {12, 27},   // minus
    {13, 24},   // equal
    {14, 51},   // backspace
    {15, 48},   // tab
    {16, 12},  {17, 13},  {18, 14},  {19, 15},  {20, 17},  {21, 16},  {22, 32},  {23, 34},  {24, 31},  {25, 35},
    {26, 33},  {27, 30},  // brackets
    {28, 36},   // return
    {29, 55},   // left Control acts as Command
    {30, 0},   {31, 1},   {32, 2},   {33, 3},   {34, 5},   {35, 4},   {36, 38},  {37, 40},  {38, 37},
    {39, 41},  {40, 39},  {41, 50},  // semicolon, quote, grave
    {42, 56},   // left Shift
    {43, 42},   // backslash
    {44, 6},   {45, 7},   {46, 8},   {47, 9},   {48, 11},  {49, 45},  {50, 46},
    {51, 43},  {52, 47},  {53, 44},  // comma, period, slash
    {54, 60},   // right Shift
    {55, 67},   // keypad *
    {56, 58},   // left Alt acts as Option
    {57, 49},   // space
    {58, 57},   // Caps Lock
    {59, 122}, {60, 120}, {61, 99},  {62, 118}, {63, 96},  {64, 97},  {65, 98},  {66, 100}, {67, 101}, {68, 109},
    {71, 89},  {72, 91},  {73, 92},  {74, 78},  {75, 86},  {76, 87},  {77, 88},  {78, 69},  {79, 83},  {80, 84},
    {81, 85},  {82, 82},  {83, 65},  // keypad
    {86, 10},   // ISO section key
    {87, 103}, {88, 111},  // F11, F12
    {96, 76},   // keypad Enter
    {97, 62},   // right Control
    {98, 75},   // keypad /
    {100, 61},  // right Alt
    {102, 115}, {103, 126}, {104, 116}, {105, 123}, {106, 124}, {107, 119}, {108, 125}, {109, 121},
    {111, 117},  // forward delete
    {113, 74},  {114, 73},  {115, 72},  // mute, volume
    {117, 81},   // keypad =
    {125, 59},  {126, 59},  // Super acts as Control
    {183, 105}, {184, 107}, {185, 113}, {186, 106}, {187, 64},  {188, 79},  {189, 80},  {190, 90},
};

}  // namespace

// The bounds check comes first, so codes from kMacKeyTableSize up return 0 without touching the
// table, exactly like an unlisted code.
std::int32_t macKeyCodeToKey(std::uint32_t macKeyCode) {
  return macKeyCode < kMacKeys.size() ? kMacKeys[macKeyCode] : 0;
}

std::uint32_t x11KeycodeToMacKeyCode(std::uint32_t x11Keycode) {
  // X11 keycodes are evdev codes offset by 8; this guard also keeps x11Keycode - 8 from wrapping
  // around as an unsigned value.
  if (x11Keycode < 8) return kNoMacKey;
  // The first matching pair wins. For example, X11 keycode 9 is searched as evdev 1.
  for (const auto& [evdev, mac] : kEvdevToMac) {
    if (evdev == x11Keycode - 8) return mac;
  }
  return kNoMacKey;
}

// Each flag sets one bit independently, so none held gives an empty set and all four held give
// Shift, Command, Option and Control together.
ui::ModifierKeys modifiersFromLinux(bool shift, bool control, bool alt, bool super) {
  ui::ModifierKeys keys;
  if (shift) keys |= ui::ModifierKeys::Shift;
  if (control) keys |= ui::ModifierKeys::Command;
  if (alt) keys |= ui::ModifierKeys::Option;
  if (super) keys |= ui::ModifierKeys::Control;
  return keys;
}

bool isTypedCharacter(char32_t c) {
  // The private-use test is inclusive at both ends of U+E000..U+F8FF.
  return c != 0 && c != 0xFEFF && !(c >= 0xE000 && c <= 0xF8FF);
}

bool translateKeyDown(ui::UI& ui, std::uint32_t macKeyCode, const std::u32string& characters,
                      ui::ModifierKeys modifiers, bool sendCharacters) {
  // Modifiers are sent first so that the UI sees the current modifier state when it handles the
  // key-down and the characters.
  ui.modifiersChanged(modifiers.bits());
  bool handled = ui.keyDown(macKeyCodeToKey(macKeyCode));
  // With Command held the characters are dropped, so a shortcut reaches the UI only as a key-down
  // and not as typed text.
  if (sendCharacters && !modifiers.command()) {
    for (const char32_t c : characters) {
      // Characters after a handled one are still sent; handled stays true once any part of the
      // press was taken.
      if (isTypedCharacter(c) && ui.keyChar(c)) handled = true;
    }
  }
  return handled;
}

}  // namespace corvalynth::platform
