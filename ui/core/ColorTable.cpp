#include "ui/core/ColorTable.h"

namespace corvalynth {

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

std::array<std::uint32_t, kColorCount> builtInTable() {
  std::array<std::uint32_t, kColorCount> table{};
  for (std::size_t i = 0; i < kColorCount; ++i) table[i] = kNamedColors[i].builtIn;
  return table;
}

// Holds the built-in values from program start; written only by loadColors.
std::array<std::uint32_t, kColorCount> colorTable = builtInTable();

}  // namespace

std::uint32_t color(ColorId id) {
  return colorTable[static_cast<std::size_t>(id)];
}

void loadColors() {
  colorTable = builtInTable();
}

}  // namespace corvalynth
