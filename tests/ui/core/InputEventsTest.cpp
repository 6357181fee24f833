/*
 * Checks the input value types: keyName's table of key codes, ModifierKeys bit tests, KeyCombo
 * matching, the defaults and handled-marking of UI events, the standard cursor table and the
 * filter tester a MetaModePayload carries. Each test builds its values directly, with no UI or
 * driver.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ui/core/KeyCombo.h"
#include "ui/core/MetaModePayload.h"
#include "ui/core/MouseCursor.h"
#include "ui/core/UIEvents.h"

namespace corvalynth::ui {
namespace {

TEST(KeyName, NamesTheTableAndNothingElse) {
  const struct {
    std::int32_t code;
    const wchar_t* name;
  } cases[] = {
      {7, L"NOKEY"},  {191, L"NOKEY"}, {-1, L"NOKEY"},   {10, L"NOKEY"},  {190, L"."},
      {135, L"F24"},  {8, L"Backspace"}, {13, L"Enter"}, {33, L"Page Up"}, {65, L"A"},
      {90, L"Z"},     {105, L"Num 9"}, {108, L"Num Separator"}, {163, L"RControl"}, {164, L"NOKEY"},
      {187, L"+"},    {INT32_MIN, L"NOKEY"},
  };
  // Codes outside the table, negative ones and INT32_MIN included, give NOKEY, and so do the gaps
  // inside the range such as 7, 10, 164 and 191.
  for (const auto& c : cases) EXPECT_STREQ(keyName(c.code), c.name) << c.code;
}

TEST(ModifierKeys, ComparesAllBitsAndTestsSubsets) {
  EXPECT_TRUE(ModifierKeys().hasAll(ModifierKeys()));
  // hasAll is a subset test on bits: 3 holds every bit of 1, but 1 lacks a bit of 3.
  EXPECT_TRUE(ModifierKeys(3).hasAll(ModifierKeys(1)));
  EXPECT_FALSE(ModifierKeys(1).hasAll(ModifierKeys(3)));
  EXPECT_TRUE(ModifierKeys(5) == ModifierKeys(5));
  EXPECT_FALSE(ModifierKeys(5) == ModifierKeys(4));
  ModifierKeys keys;
  keys |= ModifierKeys::Shift;
  keys |= ModifierKeys::Command;
  EXPECT_TRUE(keys.shift() && keys.command() && !keys.alt() && !keys.control());
  // hasModifiers with Shift holds even though Command is also down, unlike the exact match
  // KeyCombo demands below.
  EXPECT_TRUE(KeyEvent::keyDown(keys, 'A').hasModifiers(ModifierKeys::Shift));
}

TEST(KeyCombo, MatchesOnlyAKeyDownWithExactlyItsModifiers) {
  const ModifierKeys cmd(ModifierKeys::Command);
  const ModifierKeys cmdShift(ModifierKeys::Command | ModifierKeys::Shift);
  EXPECT_TRUE(shortcutCmdV.matches(KeyEvent::keyDown(cmd, 86)));
  EXPECT_FALSE(shortcutCmdV.matches(KeyEvent::keyDown(cmdShift, 86)));
  // Only a key-down matches; a key-up or a character event with the same modifiers does not.
  EXPECT_FALSE(shortcutCmdV.matches(KeyEvent::keyUp(cmd, 86)));
  EXPECT_FALSE(shortcutCmdV.matches(KeyEvent::character(cmd, U'v')));
  EXPECT_TRUE(shortcutCmdShiftS.matches(KeyEvent::keyDown(ModifierKeys(9), 83)));
  // The extra modifier bits make shortcutCmdS fail, since matching demands exactly the combo's own
  // set.
  EXPECT_FALSE(shortcutCmdS.matches(KeyEvent::keyDown(ModifierKeys(9), 83)));
  EXPECT_EQ(shortcutCmdShiftZ.getModifiers(), ModifierKeys(9));
  EXPECT_EQ(shortcutCmdQ.getKey(), 81);

  const KeyEvent modifiers = KeyEvent::modifiersChanged(cmd);
  // A modifiers-only event carries neither a key nor a character, and a character event has key 0.
  EXPECT_EQ(modifiers.getKey(), 0);
  EXPECT_EQ(modifiers.getCharacter(), 0u);
  EXPECT_EQ(KeyEvent::character(cmd, U'v').getKey(), 0);
}

TEST(UIEvent, StartsUnhandledAndMarksOnlyWhenPermitted) {
  MouseEvent leave(MouseEvent::Leave, 0, MouseEvent::kNoButton, {1, 2}, {}, ModifierKeys(), nullptr);
  EXPECT_FALSE(leave.inside);
  EXPECT_FALSE(leave.isHandled());
  EXPECT_FALSE(leave.target);
  EXPECT_FALSE(leave.currentTarget);
  // A null payload pointer is replaced by the shared empty payload.
  EXPECT_EQ(leave.getPayload(), &emptyMetaModePayload());
  // inside follows the type: Enter is inside and Leave is not, whatever the button.
  EXPECT_TRUE(MouseEvent(MouseEvent::Enter, 0, 5, {}, {}, ModifierKeys(), nullptr).inside);

  FocusEvent focus(FocusEvent::Lost);
  focus.cancelable = false;
  focus.markHandled();
  // markHandled does nothing on an event that is not cancelable.
  EXPECT_FALSE(focus.handled);
  focus.cancelable = true;
  focus.markHandled();
  EXPECT_TRUE(focus.handled);
}

TEST(MouseCursor, StandardCursorsFollowTheKindTable) {
  EXPECT_FALSE(MouseCursor::getSystemCursor(1) != MouseCursor::getSystemCursor(1));
  // Each of these kinds, including a negative one, gives the same cursor as kind 0.
  for (std::int32_t arrowLike : {0, 5, 6, 9, -3}) {
    EXPECT_FALSE(MouseCursor::getSystemCursor(0) != MouseCursor::getSystemCursor(arrowLike)) << arrowLike;
  }
  EXPECT_TRUE(MouseCursor::getSystemCursor(2) != MouseCursor::getSystemCursor(0));
  EXPECT_EQ(MouseCursor::getSystemCursor(8).getPlatformCursor()->kind, SystemMouseCursor::ResizeUpDown);
  // A default cursor is not valid, yet it equals another default cursor.
  EXPECT_FALSE(MouseCursor().isValid());
  EXPECT_TRUE(MouseCursor() == MouseCursor());
}

TEST(MetaModePayload, FilterTesterAsksTheOwnFlagThenTheInheritedOne) {
  using P = OSDragDropMetaModePayload;
  const MetaModePayload payload(boost::make_shared<P>());
  // kind records the payload's dynamic type.
  EXPECT_EQ(payload.kind, &typeid(P));
  EXPECT_TRUE(MetaModePayload().empty());

  StyleCollection none;
  // With no filter entry at all, the tester answers false.
  EXPECT_FALSE(payload.tester->test(none));

  StyleCollection ownFalseInheritedTrue;
  ownFalseInheritedTrue.set<styles::MetaModeFilter<P>>(false);
  StyleCollection parent;
  parent.set<styles::InheritedMetaModeFilter<P>>(true);
  ownFalseInheritedTrue.inheritFrom(parent, [](const std::type_info&) {});
  // An own flag set to false does not end the check: the inherited true decides.
  EXPECT_TRUE(payload.tester->test(ownFalseInheritedTrue));

  StyleCollection ownUnset;
  ownUnset.get<styles::MetaModeFilter<P>>();  // present, not set: skipped
  EXPECT_FALSE(payload.tester->test(ownUnset));
  ownUnset.set<styles::MetaModeFilter<P>>(true);
  // Once it is set, the own flag alone answers true.
  EXPECT_TRUE(payload.tester->test(ownUnset));
}

}  // namespace
}  // namespace corvalynth::ui
