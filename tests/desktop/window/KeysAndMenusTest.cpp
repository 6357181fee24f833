/*
 * Checks how native key input becomes the UI's keys and events, and how menu items get their key
 * equivalents. The key table tests pin which Mac virtual key codes map to no key, and check that
 * X11 key codes reach the Mac code of the same physical key. The KeyDownTest fixture records every
 * unhandled KeyDown and Character event the UI emits, so each case can compare the exact sequence
 * that translateKeyDown produced. The menu tests turn an item's shortcuts into the character and
 * modifier mask a native menu expects.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <vector>

#include "desktop/window/KeyTranslation.h"
#include "desktop/window/MenuItem.h"
#include "tests/support/HeadlessDriver.h"
#include "ui/core/UI.h"

namespace corvalynth::platform {
namespace {

using ui::ModifierKeys;

TEST(KeyTable, HasTheMacKeysAndThirtyNineGaps) {
  // The 39 codes inside the table that map to no key; any change to the table's gaps must be
  // mirrored here.
  const std::vector<std::uint32_t> expectedZeros = {10, 30, 33, 39, 41, 42, 44, 50, 52, 54, 55, 57, 60,
                                                    61, 62, 63, 64, 66, 68, 70, 71, 72, 73, 74, 77, 79,
                                                    80, 81, 90, 93, 94, 95, 102, 104, 106, 108, 110, 112, 114};
  std::vector<std::uint32_t> zeros;
  for (std::uint32_t code = 0; code < kMacKeyTableSize; ++code) {
    if (macKeyCodeToKey(code) == 0) zeros.push_back(code);
  }
  EXPECT_EQ(zeros, expectedZeros);
  // Codes at or past the table's end must also give 0 rather than read outside it.
  for (std::uint32_t code : {127u, 128u, 0xFFFFu}) EXPECT_EQ(macKeyCodeToKey(code), 0) << code;
  const std::pair<std::uint32_t, std::int32_t> samples[] = {
      {0, 65}, {12, 81}, {22, 54}, {23, 53}, {51, 8}, {117, 46}, {123, 37}, {126, 38}, {76, 13}, {96, 116}, {113, 126}};
  for (const auto& [code, key] : samples) EXPECT_EQ(macKeyCodeToKey(code), key) << code;
}

TEST(KeyTable, LinuxKeyPositionsReachTheMacCodesOfTheSameKeys) {
  // X11 key codes are the evdev codes + 8.
  const std::pair<std::uint32_t, std::int32_t> keys[] = {
      {38, 65},   // A
      {24, 81},   // Q
      {10, 49},   // 1
      {22, 8},    // Backspace
      {36, 13},   // Return
      {9, 27},    // Escape
      {113, 37},  // Left
      {119, 46},  // Delete
      {71, 116},  // F5
      {96, 123},  // F12
      {50, 16},   // left Shift
      {34, 0},    // bracket: no key number, still a key
  };
  // The two calls are chained, so each pair checks the Linux-to-Mac step and the Mac table
  // together.
  for (const auto& [x11, key] : keys) EXPECT_EQ(macKeyCodeToKey(x11KeycodeToMacKeyCode(x11)), key) << x11;
  // Code 3 is below the +8 offset, so it has no evdev code and no Mac code.
  EXPECT_EQ(x11KeycodeToMacKeyCode(3), kNoMacKey);
}

TEST(KeyTable, LinuxModifiersFollowTheDesktopsHabits) {
  // Each flag is set alone, so each case shows which single modifier bit that argument position
  // produces.
  EXPECT_EQ(modifiersFromLinux(true, false, false, false).bits(), ModifierKeys::Shift);
  EXPECT_EQ(modifiersFromLinux(false, true, false, false).bits(), ModifierKeys::Command);
  EXPECT_EQ(modifiersFromLinux(false, false, true, false).bits(), ModifierKeys::Option);
  EXPECT_EQ(modifiersFromLinux(false, false, false, true).bits(), ModifierKeys::Control);
}

class KeyDownTest : public ::testing::Test {
 protected:
  KeyDownTest() {
    // Records a KeyDown as "down" plus the last digit of the key number; key A (65) gives 65 % 10
    // = 5, so "down 5".
    driver.ui().unhandledKeyEvent[ui::KeyEvent::KeyDown].connect(owner, [this](ui::KeyEvent& e) {
      events.push_back(U"down " + std::u32string(1, static_cast<char32_t>(U'0' + e.getKey() % 10)));
    });
    driver.ui().unhandledKeyEvent[ui::KeyEvent::Character].connect(
        owner, [this](ui::KeyEvent& e) { events.push_back(std::u32string(1, e.getCharacter())); });
  }

  HeadlessDriver driver;
  std::vector<std::u32string> events;
  // Used as the owner of both signal connections made in the constructor.
  boost::shared_ptr<int> owner = boost::make_shared<int>(0);
};

TEST_F(KeyDownTest, CommandSuppressesTheCharactersAndFunctionKeyCharactersAreSkipped) {
  struct Case {
    ModifierKeys modifiers;
    std::u32string characters;
    std::vector<std::u32string> expected;
  };
  const Case cases[] = {
      {ModifierKeys(0), U"a", {U"down 5", U"a"}},  // key A is 65
      {ModifierKeys(ModifierKeys::Command), U"a", {U"down 5"}},
      {ModifierKeys(ModifierKeys::Option), U"å", {U"down 5", U"å"}},
      {ModifierKeys(ModifierKeys::Control), U"\x01", {U"down 5", U"\x01"}},
      {ModifierKeys(0), U"\uF700\uFEFFb\U0001F600", {U"down 5", U"b", U"\U0001F600"}},
      {ModifierKeys(0), U"", {U"down 5"}},  // a dead key
  };
  for (const Case& c : cases) {
    events.clear();
    translateKeyDown(driver.ui(), 0, c.characters, c.modifiers, true);
    EXPECT_EQ(events, c.expected);
    // translateKeyDown also stores the modifiers on the UI, so they must match after every case.
    EXPECT_EQ(driver.ui().getModifiers(), c.modifiers);
  }
  events.clear();
  // With the last argument false, only the KeyDown is emitted, even for a plain "a".
  translateKeyDown(driver.ui(), 0, U"a", ModifierKeys(0), false);
  EXPECT_EQ(events, (std::vector<std::u32string>{U"down 5"}));
}

TEST(MenuKeyEquivalents, FollowTheFirstShortcutOfAnItem) {
  using ui::KeyCombo;
  const ModifierKeys command(ModifierKeys::Command);
  struct Case {
    std::vector<KeyCombo> combos;
    std::u32string key;
    std::int32_t mask;
  };
  const Case cases[] = {
      {{}, U"", 0},
      {{KeyCombo(command, 81)}, U"q", kMenuCommandMask},
      {{KeyCombo(ModifierKeys(0), 116)}, U"\uF708", 0},  // F5
      {{KeyCombo(ModifierKeys(0), 8)}, U"\x08", 0},
      {{KeyCombo(ModifierKeys(0), 46)}, U"\x7F", 0},
      {{KeyCombo(ModifierKeys(ModifierKeys::Shift | ModifierKeys::Option | ModifierKeys::Control), 188)},
       U",",
       kMenuShiftMask | kMenuOptionMask | kMenuControlMask},
      {{KeyCombo(ModifierKeys(0), 27)}, U"\x1B", 0},  // Escape is the key, not the word
      {{KeyCombo(ModifierKeys(0), 32)}, U" ", 0},
      {{KeyCombo(ModifierKeys(0), 9)}, U"\t", 0},
      {{KeyCombo(ModifierKeys(0), 127)}, U"\uF713", 0},  // F16
      {{KeyCombo(ModifierKeys(0), 19)}, U"pause", 0},     // no character of its own
      {{KeyCombo(command, 53), KeyCombo(command, 81)}, U"5", kMenuCommandMask},  // only the first counts
  };
  for (const Case& c : cases) {
    MenuItem item(L"Item", c.combos);
    EXPECT_EQ(menuKeyEquivalent(item), (MenuKeyEquivalent{c.key, c.mask}));
  }
}

TEST(ApplicationMenu, HoldsTheQuitItemOfTheProcess) {
  // The application menu is built from the process name passed here and then read back through
  // applicationMenu().
  installApplicationMenu(L"corvalynth");
  const auto& root = applicationMenu();
  ASSERT_TRUE(root);
  ASSERT_EQ(root->getItems().size(), 1u);
  const auto& items = root->getItems().front()->getItems();
  ASSERT_EQ(items.size(), 1u);
  // The Quit item's title is formed from the name given to installApplicationMenu.
  EXPECT_EQ(items.front()->getTitle(), L"Quit corvalynth");
  EXPECT_EQ(menuKeyEquivalent(*items.front()), (MenuKeyEquivalent{U"q", kMenuCommandMask}));
}

}  // namespace
}  // namespace corvalynth::platform
