#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvalynth {

// The named colours of the UI, in the order of the table (and of the keys of
// the colour file). Colours are 0xAARRGGBB.
enum class ColorId : std::size_t {
  windowBackground,
  mainBackground,
  panelBackground,
  controlBackground,
  foreground,
  groupForeground,
  groupBackground,
  text,
  knob,
  unimportantText,
  passive,
  active,
  modulation,
  audioRateModulation,
  auxModulation,
  modulationBackground,
  alert,
  encoder,
  handle,
  mute,
  solo,
  left,
  right,
  mid,
  side,
  selectionBackground,
  selectionForeground,
  gridMinor,
  gridMajor,
  disabledTint,
};

inline constexpr std::size_t kColorCount = 30;

struct NamedColor {
  const char* key;  // the key in the colour file, e.g. "window_background"
  std::uint32_t builtIn;
};

// Every colour's key and built-in value, in table order.
extern const std::array<NamedColor, kColorCount> kNamedColors;

// The colour's current value in the process-wide table.
std::uint32_t color(ColorId id);

// Fills the process-wide colour table with the built-in colours. Called once
// by the service set-up.
void loadColors();

}  // namespace corvalynth
