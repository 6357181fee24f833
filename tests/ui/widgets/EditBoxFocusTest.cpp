/*
 * Tests how the edit box behaves around focus and the pointer: the caret blinking with window
 * activity, the selection on focus and blur, caret placement and dragging, double clicks, and the
 * content size taken from columns and lines. Each test drives the headless window with clicks,
 * moves and timed steps. It then reads back the box's selection fields or a rendered pixel.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/ui/widgets/EditBoxFixture.h"
#include "ui/core/ModifierKeys.h"
#include "ui/core/Property.h"
#include "ui/widgets/Label.h"

namespace corvalynth::ui {
namespace {

// Whether the caret's pixel column in front of the text is lit.
bool caretPixelLit(platform::HeadlessDriver& driver, const EditBox& box) {
  const gfx::Rect bounds = box.getWindowBounds();
  // Samples half a pixel in from the box's left edge and 5 units down, where the caret line is
  // drawn in front of the text. A red channel above 128 counts as lit.
  return gfx::ColorGetR(driver.pixel(bounds.left + 0.5f, bounds.top + 5)) > 128;
}

TEST_F(EditBoxTest, TheCaretBlinksOnForHalfOfEverySecondWhileTheWindowIsActive) {
  // The focus restarted the blink: on for 0..499 ms, off for 500..999 ms.
  EXPECT_TRUE(box->isCaretVisible());
  EXPECT_TRUE(caretPixelLit(driver, *box));
  driver.step(483);  // 499 ms since the restart
  EXPECT_TRUE(box->isCaretVisible());
  // One more millisecond reaches 500 ms, the start of the off half of the cycle.
  driver.step(1);
  EXPECT_FALSE(box->isCaretVisible());
  EXPECT_FALSE(caretPixelLit(driver, *box));
  // 499 more milliseconds brings it to 999 ms, still off; the next millisecond reaches 1000 and
  // turns the caret back on.
  driver.step(499);
  EXPECT_FALSE(box->isCaretVisible());
  driver.step(1);
  EXPECT_TRUE(box->isCaretVisible());
  EXPECT_TRUE(caretPixelLit(driver, *box));

  // Inactive: no caret and no more frames; activating shows it at once.
  driver.ui().windowFocusLost();
  driver.step();
  EXPECT_FALSE(box->isCaretVisible());
  EXPECT_FALSE(caretPixelLit(driver, *box));
  // While the window is inactive the blink stops asking for frames.
  driver.step(200);
  EXPECT_FALSE(driver.window().wantsFrame());
  driver.step(100);  // 516 ms after the last restart
  // Activation shows the caret at once, even though 516 ms would fall in the off half of the last
  // cycle.
  driver.ui().windowFocusGained();
  driver.step();
  EXPECT_TRUE(box->isCaretVisible());
  EXPECT_TRUE(caretPixelLit(driver, *box));
}

TEST_F(EditBoxTest, FocusLeavingCollapsesTheSelectionToTheEnd) {
  const auto other = addFocusableSibling();
  setText(L"hello");
  select(0, 3, 3);
  other->focus();
  driver.step();
  EXPECT_FALSE(box->hasFocus);
  // Blur moves both selection ends and the caret to the end of the text, 5 for "hello", whatever
  // was selected before.
  expectSelection(5, 5, 5);
  EXPECT_FALSE(box->isCaretVisible());
  EXPECT_FALSE(caretPixelLit(driver, *box));
}

TEST_F(EditBoxTest, SelectOnFocusSelectsUpToTheLastStopCharacter) {
  const auto other = addFocusableSibling();
  box->selectOnFocus = true;
  box->selectionStopChar = U'.';
  struct Case {
    std::wstring text;
    int end;
  } const cases[] = {{L"my.file.txt", 7}, {L"readme", 6}};
  for (const Case& c : cases) {
    setText(c.text);
    other->focus();
    driver.step();
    box->focus();
    driver.step();
    expectSelection(0, c.end, c.end);
  }
}

TEST_F(EditBoxTest, ThePointerPlacesTheCaretAndDragsTheSelection) {
  setText(L"abcdef");
  const gfx::Rect bounds = box->getWindowBounds();
  const float widthOfA = box->measureText(box->getFont(), L"a");
  // Three widths of "a" minus one lands inside the third character, so the caret may round to
  // either side of "c": index 2 or 3.
  driver.click(bounds.left + widthOfA * 3 - 1, bounds.top + 5);  // inside "c"
  const int clicked = box->caret;
  EXPECT_GE(clicked, 2);
  EXPECT_LE(clicked, 3);
  expectSelection(clicked, clicked, clicked);

  // A drag beyond the right edge is clamped into the box and selects to the end.
  driver.move(bounds.left + 1, bounds.top + 5);
  driver.press();
  // Dragging 50 units past the right edge still only reaches index 6, the end of the text.
  driver.move(bounds.right + 50, bounds.top + 5);
  driver.release();
  expectSelection(0, 6, 6);
  EXPECT_EQ(driver.ui().getFocused(), box);

  // Shift extends from the caret.
  driver.click(bounds.left + 1, bounds.top + 5);
  expectSelection(0, 0, 0);
  driver.move(bounds.left + box->measureText(box->getFont(), L"abcd"), bounds.top + 5);
  // Holding Shift at the press extends the selection from the caret at 0 instead of placing a new
  // caret.
  driver.ui().modifiersChanged(ModifierKeys::Shift);
  driver.press();
  driver.release();
  driver.ui().modifiersChanged(0);
  EXPECT_EQ(box->selectionStart, 0);
  EXPECT_GT(box->selectionEnd, 2);
  EXPECT_EQ(box->caret, box->selectionEnd);
}

TEST_F(EditBoxTest, DoubleClickWithTheLeftButtonSelectsEverything) {
  setText(L"abc def");
  const gfx::Rect bounds = box->getWindowBounds();
  // With button 1, neither the click nor the double click moves the caret from the end where
  // setText left it. With the default button, the double click selects all 7 characters.
  driver.click(bounds.left + 2, bounds.top + 5, 1);
  driver.doubleClick(1);
  expectSelection(7, 7, 7);
  driver.click(bounds.left + 2, bounds.top + 5);
  driver.doubleClick();
  expectSelection(0, 7, 7);
}

TEST_F(EditBoxTest, AClickIntoAnUnfocusedSelectOnFocusBoxSelectsAllUnlessItDragged) {
  const auto other = addFocusableSibling();
  box->selectOnFocus = true;
  setText(L"abcdef");
  const gfx::Rect bounds = box->getWindowBounds();

  other->focus();
  driver.step();
  // The click that focuses a select-on-focus box keeps the select-all that the focus made.
  driver.click(bounds.left + 1, bounds.top + 5);
  expectSelection(0, 6, 6);

  other->focus();
  driver.step();
  driver.move(bounds.left + 1, bounds.top + 5);
  driver.press();
  // Dragging during the focusing press replaces the select-all with the dragged range.
  driver.move(bounds.left + box->measureText(box->getFont(), L"ab") + 1, bounds.top + 5);
  driver.release();
  EXPECT_EQ(box->selectionStart, 0);
  EXPECT_LT(box->selectionEnd, 6);
  EXPECT_GT(box->selectionEnd, 0);

  // With the box focused a click only places the caret.
  driver.click(bounds.left + 1, bounds.top + 5);
  expectSelection(0, 0, 0);
}

TEST_F(EditBoxTest, ColumnsAndMinLinesSizeTheContent) {
  box->clearFixedSize();
  box->setStyle<styles::TextLeading>(4);
  writeProperty(*box, box->columns, 20);
  writeProperty(*box, box->minLines, 3);
  driver.step();
  const float widthOfM = box->measureText(box->getFont(), L"M");
  EXPECT_FLOAT_EQ(box->getContentSize().width, std::ceil(20 * widthOfM));
  // Three lines of 13 units, plus the leading of 4 in each of the two gaps: 39 + 8 = 47.
  EXPECT_FLOAT_EQ(box->getContentSize().height, 3 * 13 + 2 * 4);
}

}  // namespace
}  // namespace corvalynth::ui
