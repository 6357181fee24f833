#include "ui/core/ColorTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/Paths.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

TEST(ColorTable, NamesLineUpWithTheirBuiltInValues) {
  std::set<std::string> keys;
  for (const NamedColor& named : kNamedColors) keys.insert(named.key);
  EXPECT_EQ(keys.size(), kColorCount);

  const struct {
    ColorId id;
    const char* key;
    std::uint32_t value;
  } cases[] = {
      {ColorId::windowBackground, "window_background", 0xFF1C2026},
      {ColorId::mainBackground, "main_background", 0xFF4E4C4A},
      {ColorId::unimportantText, "unimportant_text", 0xFF898786},
      {ColorId::audioRateModulation, "audio_rate_modulation", 0xFF7EC161},
      {ColorId::alert, "alert", 0xFFBF312E},
      {ColorId::encoder, "encoder", 0xFF64615F},
      {ColorId::handle, "handle", 0xFFCACACA},
      {ColorId::selectionForeground, "selection_foreground", 0xFFEEEEEE},
      {ColorId::gridMajor, "grid_major", 0xFF414141},
      {ColorId::disabledTint, "disabled_tint", 0xFF888888},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_STREQ(kNamedColors[static_cast<std::size_t>(c.id)].key, c.key);
    EXPECT_EQ(color(c.id), c.value);
  }
}

TEST(ColorTable, LoadColorsAppliesTheBuiltInColoursEvenWithAColourFile) {
  test::TempRoot root;
  test::writeFile(joinPath(paths().dataFolder, "colors.conf"), R"({"alert": "00FF00", "text": "123456"})");
  loadColors();
  for (std::size_t i = 0; i < kColorCount; ++i) {
    EXPECT_EQ(color(static_cast<ColorId>(i)), kNamedColors[i].builtIn) << kNamedColors[i].key;
  }
}

}  // namespace
}  // namespace corvalynth
