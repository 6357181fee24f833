/*
 * Keeps the process-wide colour table, the matrix that dims disabled components and the default
 * style. The table starts at the built-in values. loadColors may overlay values read from the JSON
 * colour file, then recomputes the matrix from the disabled tint and main background and merges a
 * fresh default style, so it must run again after any table change for the matrix and style to
 * follow. restoreBuiltInColors resets the table and reruns loadColors with the file switch off.
 * The other functions blend colours and turn a hue, saturation and luminance into an opaque
 * display-encoded colour.
 */
#include "ui/core/ColorTable.h"

#include <algorithm>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/files/Paths.h"
#include "foundation/settings/JsonReader.h"
#include "sdk/src/common/util/CLocaleNumbers.h"
#include "sdk/src/common/util/TextUtils.h"
#include "ui/core/StyleCollection.h"
#include "ui/core/StyleKeys.h"

namespace corvalynth::ui {

const std::array<NamedColor, kColorCount> kNamedColors{{
    {"window_background", 0xFF1C2026},
    {"main_background", 0xFF4E4C4A},
    {"panel_background", 0xFF2F2E2D},
    {"control_background", 0xFF232323},
    {"foreground", 0xFF8E8A87},
    {"group_foreground", 0xFF53514F},
    {"group_background", 0xFF434240},
    {"text", 0xFFBDBDBD},
    {"knob", 0xFF323131},
    {"unimportant_text", 0xFF898786},
    {"passive", 0xFF696969},
    {"active", 0xFF71AAFF},
    {"modulation", 0xFFF78D57},
    {"audio_rate_modulation", 0xFF7EC161},
    {"aux_modulation", 0xFFDFCB55},
    {"modulation_background", 0xFF262626},
    {"alert", 0xFFBF312E},
    {"encoder", 0xFF64615F},
    {"handle", 0xFFCACACA},
    {"mute", 0xFFFF8584},
    {"solo", 0xFF61BD54},
    {"left", 0xFF61B264},
    {"right", 0xFFB460AE},
    {"mid", 0xFF437DDD},
    {"side", 0xFFD79E4F},
    {"selection_background", 0xFF314D75},
    {"selection_foreground", 0xFFEEEEEE},
    {"grid_minor", 0xFF2B2B2B},
    {"grid_major", 0xFF414141},
    {"disabled_tint", 0xFF888888},
}};

namespace {

// Index i of the result is the built-in value of kNamedColors[i], so the table and the key list
// share one order.
std::array<std::uint32_t, kColorCount> builtInTable() {
  std::array<std::uint32_t, kColorCount> table{};
  for (std::size_t i = 0; i < kColorCount; ++i) table[i] = kNamedColors[i].builtIn;
  return table;
}

std::uint32_t channel(std::uint32_t argb, int shift) {
  return (argb >> shift) & 0xFF;
}

ColorMatrix computeDisabledMatrix(std::uint32_t tint, std::uint32_t background) {
  ColorMatrix m{};
  const int shifts[3] = {16, 8, 0};
  // Each colour row weights R, G and B by the Rec. 709 luminance weights scaled by that channel of
  // the tint. It then adds half that channel of the background in the alpha column. For a tint red
  // of 128, r[0] = 128 × 0.2126 / 256 ≈ 0.106.
  for (int row = 0; row < 3; ++row) {
    const float t = static_cast<float>(channel(tint, shifts[row]));
    float* r = &m[static_cast<std::size_t>(row) * 5];
    r[0] = t * 0.2126f / 256;
    r[1] = t * 0.7152f / 256;
    r[2] = t * 0.0722f / 256;
    r[3] = static_cast<float>(channel(background, shifts[row])) / 512;
    r[4] = 0;
  }
  m[18] = 1;  // alpha passes unchanged
  return m;
}

// Program-start state: built-in colours, the file switch on, the matrix of
// the built-in colours, an empty default style.
std::array<std::uint32_t, kColorCount> colorTable = builtInTable();
bool colorsFileEnabled = true;
// Built from colorTable, which is defined just above in the same file, so the table is filled
// before this initialiser reads it.
ColorMatrix disabledMatrix = computeDisabledMatrix(colorTable[static_cast<std::size_t>(ColorId::disabledTint)],
                                                   colorTable[static_cast<std::size_t>(ColorId::mainBackground)]);

StyleCollection& mutableDefaultStyle() {
  static StyleCollection style;
  return style;
}

// One value of the colour file: "RRGGBB" hexadecimal (alpha forced opaque)
// or "hsl <hue> <saturation> <luminance>". Unreadable text keeps the entry.
void applyColorText(const std::wstring& text, std::uint32_t& entry) {
  if (text.empty()) return;
  try {
    // rfind at position 0 tests for the prefix. The rest is split on single spaces and the empty
    // pieces that repeated spaces leave are dropped, so "hsl  0.5 1  0.2" still yields three
    // parts.
    if (text.rfind(L"hsl ", 0) == 0) {
      std::vector<std::wstring> parts;
      const std::wstring rest = text.substr(4);
      boost::algorithm::split(parts, rest, [](wchar_t c) { return c == L' '; });
      for (std::wstring& part : parts) boost::algorithm::trim(part);
      std::erase_if(parts, [](const std::wstring& part) { return part.empty(); });
      if (parts.size() != 3) return;
      const auto read = [](const std::wstring& part) { return stofC(wideToUtf8(part)); };
      entry = linearRgbToArgb(hslToLinearRgb(read(parts[0]), read(parts[1]), read(parts[2])));
      return;
    }
    // The text is read as base 16 and the alpha byte is forced to FF whatever the digits say, so
    // "80FF00" becomes 0xFF80FF00.
    entry = static_cast<std::uint32_t>(std::stoi(text, nullptr, 16)) | 0xFF000000u;
  } catch (const std::logic_error&) {
    // invalid_argument or out_of_range: the entry keeps its value
  }
}

void readColorsFile(const std::string& path) {
  boost::property_tree::ptree tree;
  try {
    readJsonFile(path, tree);
  } catch (const boost::property_tree::ptree_error&) {
    return;  // missing, unreadable or no JSON: the colours stay
  }
  for (std::size_t i = 0; i < kColorCount; ++i) {
    // The path separator is set to '\0' so each key is looked up as one top-level name instead of
    // being split at dots. A missing key gives empty text, which applyColorText ignores.
    auto child = tree.get_child_optional(boost::property_tree::ptree::path_type(kNamedColors[i].key, '\0'));
    const std::string text = child ? child->data() : std::string();
    applyColorText(utf8ToWide(text), colorTable[i]);
  }
}

}  // namespace

std::uint32_t color(ColorId id) {
  return colorTable[static_cast<std::size_t>(id)];
}

const ColorMatrix& disabledColorMatrix() {
  return disabledMatrix;
}

const StyleCollection& defaultStyle() {
  return mutableDefaultStyle();
}

void setColorsFileEnabled(bool enabled) {
  colorsFileEnabled = enabled;
}

bool isColorsFileEnabled() {
  return colorsFileEnabled;
}

void loadColors() {
  const std::string path = joinPath(paths().dataFolder, "colors.conf");
  // With the switch off, only the recomputation below runs, so the matrix and default style follow
  // the table as it already stands.
  if (colorsFileEnabled) readColorsFile(path);
  disabledMatrix = computeDisabledMatrix(color(ColorId::disabledTint), color(ColorId::mainBackground));

  StyleCollection style;
  style.set<styles::TextTypeFace>(L"Sans");
  style.set<styles::TextWeight>(1);
  style.set<styles::TextSize>(12);
  style.set<styles::TextBaseLine>(12);
  style.set<styles::TextCapLine>(4);
  style.set<styles::TextLineHeight>(15);
  style.set<styles::ForegroundColor>(color(ColorId::foreground));
  style.set<styles::TextColor>(color(ColorId::text));
  style.set<styles::WindowBackgroundColor>(color(ColorId::windowBackground));
  style.set<styles::MainBackgroundColor>(color(ColorId::mainBackground));
  style.set<styles::PanelBackgroundColor>(color(ColorId::panelBackground));
  style.set<styles::ControlBackgroundColor>(color(ColorId::controlBackground));
  style.set<styles::ActiveColor>(color(ColorId::active));
  style.set<styles::PassiveColor>(color(ColorId::passive));
  style.set<styles::EncoderColor>(color(ColorId::encoder));
  style.set<styles::HandleColor>(color(ColorId::handle));
  style.set<styles::AlertColor>(color(ColorId::alert));
  style.set<styles::DisabledColorMatrix>(disabledMatrix);
  mutableDefaultStyle().merge(style);
}

std::uint32_t lerpColor(std::uint32_t a, std::uint32_t b, float t) {
  std::uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const float mixed = static_cast<float>(channel(b, shift)) * t + static_cast<float>(channel(a, shift)) * (1 - t);
    // Each channel, alpha included, is mixed in float and truncated through int32. Blending 0x00
    // and 0xFF at t = 0.5 gives 127.5, which becomes 0x7F.
    result |= (static_cast<std::uint32_t>(static_cast<std::int32_t>(mixed)) & 0xFF) << shift;
  }
  return result;
}

LinearRgb hslToLinearRgb(float hue, float saturation, float luminance) {
  const float offsets[3] = {0.0f, 2.0f / 3, 1.0f / 3};
  float col[3];
  for (int c = 0; c < 3; ++c) {
    // The hue is shifted by the channel's offset and d is its distance to the nearest whole turn.
    // Clamping 2 − 6d to 0..1 gives the pure hue, which saturation then blends toward 1. For hue
    // 0, red has d = 0 and gives 1; green (x = 2/3) and blue (x = 1/3) both have d = 1/3 and give
    // 0.
    const float x = hue + offsets[c];
    const float d = std::fabs(std::floor(x + 0.5f) - x);
    const float pure = std::clamp(2 - 6 * d, 0.0f, 1.0f);
    col[c] = 1 + saturation * (pure - 1);
  }
  const float y = 0.2126f * col[0] + 0.7152f * col[1] + 0.0722f * col[2];
  float m[3];
  // Dividing by y, the luminance of the unscaled colour, and multiplying by the target makes the
  // result's luminance equal the target.
  for (int c = 0; c < 3; ++c) m[c] = col[c] * luminance / y;
  const float largest = std::max({m[0], m[1], m[2]});
  if (largest <= 1) return {m[0], m[1], m[2]};
  // When a component exceeds 1, the colour is scaled so its largest component is 1. It is then
  // blended toward white by k, since w + k(1 − w) equals the target luminance. If the scaled
  // colour already has w of 1, it is white.
  for (float& v : m) v /= largest;
  const float w = 0.2126f * m[0] + 0.7152f * m[1] + 0.0722f * m[2];
  if (w >= 1) return {1, 1, 1};
  const float k = (luminance - w) / (1 - w);
  for (float& v : m) v += k * (1 - v);
  return {m[0], m[1], m[2]};
}

std::uint32_t linearRgbToArgb(LinearRgb rgb) {
  // The display encoding is a plain power of 1/2.2.
  auto encode = [](float linear) -> std::uint32_t {
    // NaN maps to 0 and negatives clamp to 0. Adding 0.5 before truncating rounds to the nearest
    // step, so linear 1 gives 255.
    if (std::isnan(linear)) return 0;
    const float encoded = std::pow(std::max(linear, 0.0f), 1 / 2.2f) * 255 + 0.5f;
    return static_cast<std::uint32_t>(std::clamp(std::trunc(encoded), 0.0f, 255.0f));
  };
  return 0xFF000000u | encode(rgb.r) << 16 | encode(rgb.g) << 8 | encode(rgb.b);
}

void restoreBuiltInColors() {
  colorTable = builtInTable();
  // The caller's file switch is saved and put back around loadColors, so the file does not overlay
  // the built-in values just restored.
  const bool fileEnabled = colorsFileEnabled;
  colorsFileEnabled = false;
  loadColors();
  colorsFileEnabled = fileEnabled;
}

}  // namespace corvalynth::ui
