/*
 * Tests the edit box's keyboard handling through the headless driver. It covers caret and
 * selection movement, word and line keys, typing and deletion, the length limit, the clipboard
 * commands, Enter, Escape and Tab, disabled keys and the disabled state. Each test sets the text
 * and selection through the fixture helpers, then sends keys or characters. It checks the text,
 * the selection fields, the event counters and whether driver.key reported the key as handled.
 */
#include <gtest/gtest.h>

#include "tests/ui/widgets/EditBoxFixture.h"
#include "ui/core/ModifierKeys.h"
#include "ui/core/Property.h"

namespace corvalynth::ui {
namespace {

constexpr int kShift = ModifierKeys::Shift;
constexpr int kOption = ModifierKeys::Option;
constexpr int kCommand = ModifierKeys::Command;

// Every case starts from the selection 2..5 with the caret at one end. Unshifted arrows collapse
// the selection to its left or right edge. Shifted keys keep the end opposite the caret as the
// anchor and move the caret: from caret 2, Shift+Home anchors at 5 and gives 0..5 with the caret
// at 0.
TEST_F(EditBoxTest, ArrowKeysMoveFromTheSelectionsAnchor) {
  setText(L"abcdefgh");
  struct Case {
    int caret, key, modifiers, start, end, wantCaret;
  } const cases[] = {
      {5, keys::Left, kShift, 2, 4, 4},
      {2, keys::Left, kShift, 1, 5, 1},
      {5, keys::Left, 0, 2, 2, 2},
      {2, keys::Right, 0, 5, 5, 5},
      {5, keys::Right, kShift, 2, 6, 6},
      {2, keys::Home, kShift, 0, 5, 0},
      {2, keys::End, kShift, 5, 8, 8},
      {5, keys::End, 0, 8, 8, 8},
  };
  for (const Case& c : cases) {
    select(2, 5, c.caret);
    EXPECT_TRUE(driver.key(c.key, c.modifiers)) << c.key;
    EXPECT_EQ(box->selectionStart, c.start) << "caret " << c.caret << " key " << c.key << " mods " << c.modifiers;
    EXPECT_EQ(box->selectionEnd, c.end) << "caret " << c.caret << " key " << c.key << " mods " << c.modifiers;
    EXPECT_EQ(box->caret, c.wantCaret) << "caret " << c.caret << " key " << c.key << " mods " << c.modifiers;
  }
}

TEST_F(EditBoxTest, OptionArrowsMoveByWords) {
  setText(L"abc def");
  // setText left the caret at 7. Option+Left stops at the start of "def", index 4, and then at 0.
  driver.key(keys::Left, kOption);
  EXPECT_EQ(box->caret, 4);
  driver.key(keys::Left, kOption);
  EXPECT_EQ(box->caret, 0);
  select(3, 3, 3);
  driver.key(keys::Right, kOption);
  EXPECT_EQ(box->caret, 7);
  // With Shift added, the anchor stays at 7 and the caret moves back to the word start at 4.
  driver.key(keys::Left, kOption | kShift);
  expectSelection(4, 7, 4);
}

TEST_F(EditBoxTest, TypingReplacesTheSelectionAndDeletionKeysRemoveOneCharacter) {
  driver.type(U"abc");
  driver.key(keys::Home);
  // Home followed by Shift+End selects all three typed characters, so typing "x" replaces them.
  driver.key(keys::End, kShift);
  expectSelection(0, 3, 3);
  driver.type(U"x");
  EXPECT_EQ(box->getText(), L"x");
  expectSelection(1, 1, 1);

  setText(L"abcd");
  select(2, 2, 2);
  // Backspace removes the 'b' before the caret at 2. Delete then removes the 'c' after the caret,
  // which is now at 1.
  driver.key(keys::Backspace);
  EXPECT_EQ(box->getText(), L"acd");
  driver.key(keys::Delete);
  EXPECT_EQ(box->getText(), L"ad");
  expectSelection(1, 1, 1);
  EXPECT_EQ(textChanges, 2);

  // At the start Backspace removes nothing but still reports an edit.
  select(0, 0, 0);
  // The counter goes up even though the text is unchanged.
  EXPECT_TRUE(driver.key(keys::Backspace));
  EXPECT_EQ(box->getText(), L"ad");
  EXPECT_EQ(textChanges, 3);
}

TEST_F(EditBoxTest, LineKeysFollowTheLabelsLines) {
  setText(L"abc\nde\nfghi");
  select(5, 5, 5);  // "d|e"
  driver.key(keys::Home);
  // Home goes to index 4, the start of the second line after "abc\n".
  EXPECT_EQ(box->caret, 4);
  driver.key(keys::End);
  EXPECT_EQ(box->caret, 6);  // before the line feed
  driver.key(keys::Up);
  EXPECT_EQ(box->getLabel()->getLineOfIndex(box->caret), 0);
  EXPECT_GT(box->caret, 0);
  driver.key(keys::Down);
  driver.key(keys::Down);
  EXPECT_EQ(box->getLabel()->getLineOfIndex(box->caret), 2);
  driver.key(keys::End);
  EXPECT_EQ(box->caret, 11);  // the last line ends at the text's end
  driver.key(keys::Up, kShift);
  expectSelection(6, 11, 6);  // past the shorter line: before its line feed
}

TEST_F(EditBoxTest, MaxLengthRefusesAWholeEdit) {
  box->maxLength = 5;
  setText(L"abcd");
  // "abcd" plus "e" is exactly 5 characters, which is allowed.
  driver.type(U"e");
  EXPECT_EQ(box->getText(), L"abcde");
  EXPECT_EQ(textChanges, 1);
  // A sixth character is refused whole: the text, the caret and the counter all stay as they were.
  driver.type(U"f");
  EXPECT_EQ(box->getText(), L"abcde");
  expectSelection(5, 5, 5);
  EXPECT_EQ(textChanges, 1);

  select(1, 3, 3);
  driver.window().clipboard = L"xyz";
  // Replacing the 2 selected characters with 3 would make 6, so the paste is refused and the
  // selection is kept. "xy" makes 5, so it replaces "bc" and leaves the caret at 3.
  driver.key('V', kCommand);
  EXPECT_EQ(box->getText(), L"abcde");
  expectSelection(1, 3, 3);
  driver.window().clipboard = L"xy";
  driver.key('V', kCommand);
  EXPECT_EQ(box->getText(), L"axyde");
  expectSelection(3, 3, 3);
  EXPECT_EQ(textChanges, 2);

  // setText is not limited.
  box->setText(L"longer than five");
  EXPECT_EQ(box->getText(), L"longer than five");
}

TEST_F(EditBoxTest, PasteDropsCarriageReturnsAndTabsButKeepsLineFeeds) {
  box->setMultiLine(false);
  driver.window().clipboard = L"a\r\nb\tc";
  driver.key('V', kCommand);
  // "\r\n" becomes "\n" and the tab is dropped, leaving 4 characters with the caret at the end.
  // The line feed is kept even in a single-line box.
  EXPECT_EQ(box->getText(), L"a\nbc");
  expectSelection(4, 4, 4);
}

TEST_F(EditBoxTest, CopyAndCutGoThroughTheClipboard) {
  setText(L"hello");
  driver.window().clipboard = L"before";
  driver.key('C', kCommand);  // nothing selected
  EXPECT_EQ(driver.window().clipboard, L"before");

  select(1, 3, 3);
  driver.key('C', kCommand);
  EXPECT_EQ(driver.window().clipboard, L"el");
  EXPECT_EQ(box->getText(), L"hello");

  // A refused clipboard cuts nothing.
  driver.window().clipboardRefuses = true;
  // Select all, then cut. Because the clipboard refuses the write, the text stays and no change is
  // reported.
  driver.key('A', kCommand);
  driver.key('X', kCommand);
  EXPECT_EQ(box->getText(), L"hello");
  EXPECT_EQ(textChanges, 0);

  driver.window().clipboardRefuses = false;
  // The select-all from before is still in effect, so this cut takes the whole text.
  driver.key('X', kCommand);
  EXPECT_EQ(box->getText(), L"");
  EXPECT_EQ(driver.window().clipboard, L"hello");
  EXPECT_EQ(textChanges, 1);
  expectSelection(0, 0, 0);
}

TEST_F(EditBoxTest, EnterSubmitsASingleLineBoxAndAddsALineInAMultiLineOne) {
  setText(L"ab");
  // In the fixture's default state Enter inserts a line feed instead of submitting.
  EXPECT_TRUE(driver.key(keys::Enter));
  EXPECT_EQ(box->getText(), L"ab\n");
  EXPECT_EQ(submits, 0);

  box->setMultiLine(false);
  EXPECT_TRUE(driver.key(keys::Enter));
  EXPECT_EQ(submits, 1);
  EXPECT_EQ(box->getText(), L"ab\n");

  // With Enter disabled the key is reported unhandled and nothing is submitted.
  box->disabledKeys = EditBox::DisableEnter;
  EXPECT_FALSE(driver.key(keys::Enter));
  EXPECT_EQ(submits, 1);

  // Escape and Tab still fire their events, since only Enter is disabled.
  EXPECT_TRUE(driver.key(keys::Escape));
  EXPECT_TRUE(driver.key(keys::Tab));
  EXPECT_EQ(escapes, 1);
  EXPECT_EQ(tabs, 1);
}

TEST_F(EditBoxTest, SkippedKeysTravelOnUnhandled) {
  const auto next = addFocusableSibling();
  setText(L"ab");
  box->disabledKeys = EditBox::DisableLeftRight | EditBox::DisableUpDown | EditBox::DisableEscape;
  // Each disabled key is reported unhandled, leaves the caret at 2 and fires no escape event.
  for (int key : {keys::Left, keys::Right, keys::Up, keys::Down, keys::Escape}) {
    EXPECT_FALSE(driver.key(key)) << key;
  }
  EXPECT_EQ(box->caret, 2);
  EXPECT_EQ(escapes, 0);

  // A skipped Tab reaches the window's tab navigation.
  driver.root().setFocusScope(true);
  box->disabledKeys = EditBox::DisableTab;
  driver.key(keys::Tab);
  EXPECT_EQ(tabs, 0);
  EXPECT_EQ(driver.ui().getFocused(), next);
}

TEST_F(EditBoxTest, ACaretThatCannotMoveLeavesTheKeyUnconsumedOnlyWhenAsked) {
  setText(L"ab");
  EXPECT_TRUE(driver.key(keys::Right));
  // With consumeKeys off, Right at the end of "ab" is left unconsumed because the caret cannot
  // move. Left can still move, so it is consumed.
  box->consumeKeys = false;
  EXPECT_FALSE(driver.key(keys::Right));
  EXPECT_TRUE(driver.key(keys::Left));
  EXPECT_TRUE(driver.key(keys::Home));  // only Left and Right are spared
}

TEST_F(EditBoxTest, ControlCharactersAreSwallowedWithoutBeingInserted) {
  setText(L"ab");
  // Control characters, including one from the C1 range, are reported handled but insert nothing.
  // A character outside the Basic Multilingual Plane is inserted.
  EXPECT_TRUE(driver.type(U"\b"));
  EXPECT_TRUE(driver.type(U"\x7f"));
  EXPECT_TRUE(driver.type(U"\x85"));
  EXPECT_EQ(box->getText(), L"ab");
  EXPECT_EQ(textChanges, 0);
  EXPECT_TRUE(driver.type(U"\x1F600"));
  EXPECT_EQ(box->getText(), L"ab\x1F600");
}

TEST_F(EditBoxTest, SetTextPutsTheCaretAtTheEndAndReportsOnlyChanges) {
  setText(L"abc");
  select(0, 1, 1);
  // Setting the same text reports nothing and keeps the selection.
  box->setText(L"abc");
  EXPECT_EQ(textChanges, 0);
  expectSelection(0, 1, 1);
  // Different text moves the caret to the end at 4. Unlike paste, it keeps the \r and the \t.
  box->setText(L"a\r\tb");
  EXPECT_EQ(textChanges, 1);
  EXPECT_EQ(box->getText(), L"a\r\tb");  // stored as given
  expectSelection(4, 4, 4);
}

TEST_F(EditBoxTest, ASelectionPastATextShortenedBehindTheBoxsBackIsClampedBeforeEditing) {
  setText(L"abcdef");
  select(4, 6, 6);
  // Shortening the label directly leaves the box's selection 4..6 past the end of "ab". The copy
  // and the Backspace still work: the selection is clamped first, and the 'b' is removed.
  box->getLabel()->setText(L"ab");
  driver.key('C', kCommand);
  driver.key(keys::Backspace);
  EXPECT_EQ(box->getText(), L"a");
  expectSelection(1, 1, 1);
}

TEST_F(EditBoxTest, ADisabledBoxTakesNoKeysNoCharactersAndNoFocus) {
  setText(L"ab");
  // While disabled the box takes no keys, characters, focus or mouse input, and paints through a
  // layer with a colour filter. Re-enabling it removes that layer.
  writeProperty(*box, box->enabled, false);
  driver.step();
  EXPECT_FALSE(driver.key(keys::Left));
  EXPECT_FALSE(driver.key(keys::Backspace));
  EXPECT_FALSE(driver.type(U"x"));
  EXPECT_EQ(box->getText(), L"ab");
  EXPECT_FALSE(box->isFocusable());
  EXPECT_FALSE(box->isMouseEnabled());
  ASSERT_TRUE(box->hasLayerPaint());
  EXPECT_TRUE(box->getLayerPaint().getColorFilter());

  writeProperty(*box, box->enabled, true);
  driver.step();
  EXPECT_FALSE(box->hasLayerPaint());
  EXPECT_TRUE(box->isFocusable());
}

}  // namespace
}  // namespace corvalynth::ui
