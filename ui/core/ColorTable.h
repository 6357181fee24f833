#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvalynth::ui {

class StyleCollection;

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

// A row-major 4 x 5 colour matrix: output channel = m0·R + m1·G + m2·B +
// m3·A + m4 over unpremultiplied channels in 0..1.
using ColorMatrix = std::array<float, 20>;

// The colour's current value in the process-wide table.
std::uint32_t color(ColorId id);

// The matrix that dims disabled components: the luminance tinted by
// "disabled_tint" plus half the "main_background" scaled by alpha.
const ColorMatrix& disabledColorMatrix();

// The default text settings and colour styles, filled by loadColors.
const StyleCollection& defaultStyle();

// Whether loadColors reads "colors.conf" from the data folder (on at start;
// the run function turns it off so the built-in colours always apply).
void setColorsFileEnabled(bool enabled);
bool isColorsFileEnabled();

// Reads the colour file when enabled (bad or missing values keep the entry;
// a file that does not parse changes nothing), then recomputes the disabled
// colour matrix and fills the default style.
void loadColors();

// Puts the built-in colours back into the table, the disabled matrix and the
// default style (for tests that load a colour file).
void restoreBuiltInColors();

// Per channel, alpha included: trunc(b·t + a·(1 − t)). t is not clamped.
std::uint32_t lerpColor(std::uint32_t a, std::uint32_t b, float t);

struct LinearRgb {
  float r, g, b;
};
// Hue in turns (0 red, 1/3 green, 2/3 blue), saturation, and the target
// Rec. 709 luminance in linear light.
LinearRgb hslToLinearRgb(float hue, float saturation, float luminance);
// An opaque colour from linear components, display-encoded.
std::uint32_t linearRgbToArgb(LinearRgb rgb);

}  // namespace corvalynth::ui
