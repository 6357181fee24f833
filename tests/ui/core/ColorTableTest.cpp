/*
 * Checks the process-wide colour table: the named entries and their built-in values, overrides
 * read from colors.conf in the data folder, switching that file off, restoring the built-ins, and
 * the disabled-colour matrix and default style derived from the table. Loading writes the file
 * under a TempRoot and then calls loadColors(). Each test that loads must therefore restore the
 * table or leave it built-in, because the tests after it read the same table. The helpers
 * lerpColor, hslToLinearRgb and linearRgbToArgb are checked on their own with worked values.
 */
#include "ui/core/ColorTable.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/Paths.h"
#include "tests/support/DecimalCommaLocale.h"
#include "tests/support/CaseTimeLimit.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"
#include "ui/core/StyleCollection.h"
#include "ui/core/StyleKeys.h"

namespace corvalynth::ui {
namespace {

TEST(ColorTable, NamesLineUpWithTheirBuiltInValues) {
  // Collecting the keys in a set catches duplicate names: a repeated key leaves the set smaller
  // than kColorCount.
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
    // Indexing kNamedColors by the enum value checks that the table's order follows ColorId, not
    // just that each key exists somewhere in it.
    EXPECT_STREQ(kNamedColors[static_cast<std::size_t>(c.id)].key, c.key);
    EXPECT_EQ(color(c.id), c.value);
  }
}

// Compares every entry with its builtIn value and streams the key, so a failure names the colour.
void expectBuiltInColours() {
  for (std::size_t i = 0; i < kColorCount; ++i) {
    EXPECT_EQ(color(static_cast<ColorId>(i)), kNamedColors[i].builtIn) << kNamedColors[i].key;
  }
}

// Writes the JSON as colors.conf in the current data folder and reloads; each caller creates a
// TempRoot first so the file lands in a scratch folder.
void loadColorFile(const std::string& json) {
  corvalynth::test::writeFile(joinPath(paths().dataFolder, "colors.conf"), json);
  loadColors();
}

TEST(ColorTable, TheColourFileIsIgnoredWhenSwitchedOff) {
  corvalynth::test::TempRoot root;
  // The switch goes back to true at the end because later tests assert it is on at program start;
  // a failing EXPECT does not return early, so that line still runs.
  setColorsFileEnabled(false);
  loadColorFile(R"({"alert": "00FF00", "text": "123456"})");
  expectBuiltInColours();
  setColorsFileEnabled(true);
}

TEST(ColorTable, TheColourFileOverridesEntriesWhenSwitchedOn) {
  corvalynth::test::TempRoot root;
  // The table is process-wide: the tests after this one see the built-in colours.
  const corvalynth::test::ScopedRestore builtIn([] { restoreBuiltInColors(); });
  ASSERT_TRUE(isColorsFileEnabled());  // the state at program start
  loadColorFile(R"({"alert": "00FF00", "text": "7F123456", "active": "80FF0000", "passive": "#00FF00",
                    "foreground": "hsl 0.5 0", "handle": "hsl 0 0 2", "knob": "hsl 0 1 0.2126"})");
  EXPECT_EQ(color(ColorId::alert), 0xFF00FF00u);
  EXPECT_EQ(color(ColorId::text), 0xFF123456u);       // any written alpha is replaced
  EXPECT_EQ(color(ColorId::active), 0xFF71AAFFu);     // does not fit a signed 32-bit integer
  EXPECT_EQ(color(ColorId::passive), 0xFF696969u);    // "#" is no hexadecimal digit
  EXPECT_EQ(color(ColorId::foreground), 0xFF8E8A87u); // two parts
  EXPECT_EQ(color(ColorId::handle), 0xFFFFFFFFu);     // brighter than white
  EXPECT_EQ(color(ColorId::knob), 0xFFFF0000u);       // pure red in linear light
  // An entry the file does not name keeps its built-in value.
  EXPECT_EQ(color(ColorId::mainBackground), 0xFF4E4C4Au);
  // The default style carries the file's values.
  EXPECT_EQ(defaultStyle().valueOf<styles::AlertColor>(), 0xFF00FF00u);
}

TEST(ColorTable, RestoringTheBuiltInColoursUndoesAColourFile) {
  corvalynth::test::TempRoot root;
  // Changing main_background and disabled_tint as well makes the restore check cover the derived
  // matrix, not only plain entries.
  loadColorFile(R"({"alert": "00FF00", "main_background": "000000", "disabled_tint": "FFFFFF"})");
  ASSERT_EQ(color(ColorId::alert), 0xFF00FF00u);
  restoreBuiltInColors();
  expectBuiltInColours();
  // Restoring resets the values only; the file switch stays as it was.
  EXPECT_TRUE(isColorsFileEnabled());
  EXPECT_EQ(defaultStyle().valueOf<styles::AlertColor>(), 0xFFBF312Eu);
  EXPECT_FLOAT_EQ(disabledColorMatrix()[3], 0.15234375f);  // 78 / 512 again
}

TEST(ColorTable, AColourFileThatDoesNotParseChangesNothing) {
  corvalynth::test::TempRoot root;
  // The document is cut off mid-object, so the whole load is rejected: even the alert entry before
  // the break is not applied.
  loadColorFile(R"({"alert": "00FF00", "text": )");
  expectBuiltInColours();
}

// The whole table, and a colour file that puts it back (every entry is opaque).
std::vector<std::uint32_t> currentColours() {
  std::vector<std::uint32_t> colours;
  for (std::size_t i = 0; i < kColorCount; ++i) colours.push_back(color(static_cast<ColorId>(i)));
  return colours;
}

// Rebuilds a file holding all kColorCount keys as six hex digits. The mask keeps the low 24 bits,
// so 0xFF4E4C4A is written as "4E4C4A", and loading gives the 0xFF alpha back.
void restoreColours(const std::vector<std::uint32_t>& colours) {
  std::string json = "{";
  for (std::size_t i = 0; i < kColorCount; ++i) {
    // Sixteen bytes hold the six digits and the terminator with room to spare.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%06X", colours[i] & 0xFFFFFFu);
    json += std::string(i > 0 ? ", " : "") + "\"" + kNamedColors[i].key + "\": \"" + hex + "\"";
  }
  loadColorFile(json + "}");
}

TEST(ColorTable, HslFractionsAreReadUnderADecimalCommaLocale) {
  corvalynth::test::TempRoot root;
  // Saved so that the end of the test can write the same values back and check the round trip.
  const std::vector<std::uint32_t> before = currentColours();
  {
    // The locale lives only inside this block, so the load runs with a decimal comma while the
    // checks below run in the usual locale.
    corvalynth::test::DecimalCommaLocale german;
    // A system without such a locale skips the test before anything is loaded, so the table is
    // untouched.
    if (!german.active()) GTEST_SKIP() << german.problem();
    loadColorFile(R"({"knob": "hsl 0 1 0.2126", "grid_minor": "hsl 0.5 0.5 0.25"})");
  }
  EXPECT_EQ(color(ColorId::knob), 0xFFFF0000u);  // pure red in linear light, not black
  // The expected value goes through the same helpers, so this checks only that both fractions were
  // read whole under the comma locale.
  EXPECT_EQ(color(ColorId::gridMinor), linearRgbToArgb(hslToLinearRgb(0.5f, 0.5f, 0.25f)));
  restoreColours(before);
  EXPECT_EQ(currentColours(), before);
}

// A FIFO or a deeply nested text at the file's name changes nothing and
// neither blocks nor overflows the stack.
TEST(ColorTable, TheColourFileIsReadLikeEveryOtherDataFile) {
  corvalynth::test::TempRoot root;
  const std::vector<std::uint32_t> before = currentColours();
  const std::string path = joinPath(paths().dataFolder, "colors.conf");
  // One hundred thousand opening brackets followed by as many closing ones make a well-formed
  // document nested 100000 arrays deep.
  loadColorFile(std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_EQ(currentColours(), before);

  // The regular file is replaced by a FIFO of the same name; opening a FIFO for reading can wait
  // for a writer, so the load runs on another thread.
  ASSERT_TRUE(boost::filesystem::remove(path));
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  auto loading = std::async(std::launch::async, [] { loadColors(); });
  // eventWaitLimit bounds the wait, so a reader stuck on the FIFO shows up as a failure instead of
  // a hung test.
  const bool finished = loading.wait_for(corvalynth::test::eventWaitLimit()) == std::future_status::ready;
  if (!finished) {
    // Lets a reader that waits on the FIFO go, so the test can end.
    const FileDescriptor writer(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  }
  // get() waits for the task; if the reader was stuck, the writer opened and closed above lets it
  // finish first.
  loading.get();
  EXPECT_TRUE(finished) << "reading colors.conf waited for a writer of the FIFO";
  EXPECT_EQ(currentColours(), before);
}

TEST(ColorTable, DisabledMatrixAndDefaultStyleFromTheBuiltInColours) {
  corvalynth::test::TempRoot root;
  // With the file switched off, loadColors builds the matrix and the style from the built-ins
  // only; the switch is turned back on at the end for later tests.
  setColorsFileEnabled(false);
  loadColors();
  const ColorMatrix& m = disabledColorMatrix();
  EXPECT_FLOAT_EQ(m[0], 0.11294375f);  // 136 · 0.2126 / 256
  EXPECT_FLOAT_EQ(m[3], 0.15234375f);  // 78 / 512
  EXPECT_FLOAT_EQ(m[18], 1.0f);
  EXPECT_FLOAT_EQ(m[19], 0.0f);
  EXPECT_FLOAT_EQ(m[15], 0.0f);

  const StyleCollection& style = defaultStyle();
  // The default style holds exactly 18 entries; adding a key to it changes this count.
  EXPECT_EQ(style.size(), 18u);
  EXPECT_EQ(style.valueOf<styles::TextTypeFace>(), L"Sans");
  EXPECT_EQ(style.valueOf<styles::TextColor>(), 0xFFBDBDBDu);
  EXPECT_EQ(style.valueOf<styles::TextLineHeight>(), 15.0f);
  EXPECT_TRUE(style.find<styles::DisabledColorMatrix>()->isSet());
  setColorsFileEnabled(true);
}

TEST(ColorTable, LerpColorTruncatesEveryChannel) {
  // Each channel, alpha included: 0 + 255 · 0.5 = 127.5, truncated to 127 = 0x7F.
  EXPECT_EQ(lerpColor(0xFF000000, 0xFFFFFFFF, 0.5f), 0xFF7F7F7Fu);
  EXPECT_EQ(lerpColor(0x00000000, 0xFF204060, 1.0f), 0xFF204060u);
  // Alpha 128 − 128 · 0.25 = 96 = 0x60; red 255 · 0.75 = 191.25 → 0xBF; green 255 · 0.25 = 63.75 →
  // 0x3F.
  EXPECT_EQ(lerpColor(0x80FF0000, 0x0000FF00, 0.25f), 0x60BF3F00u);
}

TEST(ColorTable, HslGivesTheRequestedLuminance) {
  // With saturation 0 the hue has no effect, and the lightness becomes each linear channel
  // directly.
  const LinearRgb grey = hslToLinearRgb(0.3f, 0, 0.5f);
  EXPECT_FLOAT_EQ(grey.r, 0.5f);
  EXPECT_FLOAT_EQ(grey.g, 0.5f);
  const LinearRgb green = hslToLinearRgb(1.0f / 3, 1, 0.9f);  // brighter than pure green: mixed with white
  // The weights 0.2126, 0.7152 and 0.0722 give the linear luminance, which equals the requested
  // lightness.
  EXPECT_NEAR(0.2126f * green.r + 0.7152f * green.g + 0.0722f * green.b, 0.9f, 1e-5);
  EXPECT_FLOAT_EQ(green.g, 1.0f);
  // A NaN channel packs as 0, while 1 packs as 0xFF.
  EXPECT_EQ(linearRgbToArgb({NAN, 0, 1}), 0xFF0000FFu);
}

}  // namespace
}  // namespace corvalynth::ui
