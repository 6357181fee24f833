#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "tests/support/DecimalCommaLocale.h"
#include "ui/widgets/TextEditing.h"

namespace corvalynth::ui::detail {
namespace {

struct CaretCase {
  std::int32_t caret, start, end;  // before
  std::int32_t position;
  bool extend;
  std::int32_t wantCaret, wantStart, wantEnd;
  bool changed;
};

TEST(TextEditing, CaretMovesKeepTheAnchorOfTheSelection) {
  const CaretCase cases[] = {
      {5, 2, 5, 4, true, 4, 2, 4, true},    // caret at the end: the start is the anchor
      {2, 2, 5, 1, true, 1, 1, 5, true},    // caret at the start: the end is the anchor
      {2, 2, 5, 7, true, 7, 5, 7, true},    // moving past the anchor flips the selection
      {5, 2, 5, 0, true, 0, 0, 2, true},
      {3, 3, 3, 1, true, 1, 1, 3, true},    // no selection: grows to the left
      {3, 3, 3, 6, true, 6, 3, 6, true},    // ... or to the right
      {5, 2, 5, 2, false, 2, 2, 2, true},   // without extend the selection collapses
      {0, 0, 0, -1, true, 0, 0, 0, false},  // clamped at the start: nothing moved
      {10, 10, 10, 11, false, 10, 10, 10, false},
      {4, 4, 4, 99, false, 10, 10, 10, true},
  };
  for (const CaretCase& c : cases) {
    std::int32_t caret = c.caret, start = c.start, end = c.end;
    const bool changed = moveCaret({caret, start, end}, 10, c.position, c.extend);
    EXPECT_EQ(caret, c.wantCaret) << c.caret << "," << c.start << "," << c.end << " -> " << c.position;
    EXPECT_EQ(start, c.wantStart) << c.caret << "," << c.start << "," << c.end << " -> " << c.position;
    EXPECT_EQ(end, c.wantEnd) << c.caret << "," << c.start << "," << c.end << " -> " << c.position;
    EXPECT_EQ(changed, c.changed) << c.caret << "," << c.start << "," << c.end << " -> " << c.position;
  }
}

TEST(TextEditing, WordMovesStopAtTheEdgesOfWords) {
  const std::wstring text = L"abc def";
  struct Case {
    std::int32_t from, direction, want;
  } const cases[] = {
      {7, -1, 4}, {4, -1, 0}, {3, 1, 7}, {0, 1, 3}, {1, 1, 3}, {5, -1, 4},
      {0, -1, 0}, {7, 1, 7}, {-3, 1, 3}, {42, -1, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wordBoundary(text, c.from, c.direction), c.want) << c.from << " by " << c.direction;
  }
  // Punctuation and several blanks are crossed together with the next word;
  // digits and letters beyond ASCII belong to words.
  EXPECT_EQ(wordBoundary(L"a.,  b2c d", 1, 1), 8);
  EXPECT_EQ(wordBoundary(L"x ab12", 6, -1), 2);
  EXPECT_EQ(wordBoundary(L"", 0, 1), 0);
}

// Letters beyond ASCII are word characters whatever the process locale
// classifies: the program's own ("C" until GTK starts) or the user's.
void expectWordsBeyondAscii() {
  EXPECT_EQ(wordBoundary(L"Herr Müller", 11, -1), 5);
  EXPECT_EQ(wordBoundary(L"Ægir ŁÓDŹ", 0, 1), 4);
  EXPECT_EQ(wordBoundary(L"Ægir ŁÓDŹ", 4, 1), 9);
  EXPECT_EQ(wordBoundary(L"über 42", 7, -1), 5);
  EXPECT_EQ(wordBoundary(L"a\u00A0b", 0, 1), 1);  // a no-break space is no letter
}

TEST(TextEditing, WordCharactersAreTheSameUnderEveryLocale) {
  {
    SCOPED_TRACE("process locale " + std::string(std::setlocale(LC_ALL, nullptr)));
    expectWordsBeyondAscii();
  }
  test::DecimalCommaLocale german;
  if (!german.active()) GTEST_SKIP() << german.problem();
  SCOPED_TRACE("de_DE.UTF-8");
  expectWordsBeyondAscii();
}

TEST(TextEditing, InsertedTextLosesCarriageReturnsAndTabsButKeepsLineFeeds) {
  std::wstring text = L"a\r\nb\tc\r";
  removeCarriageReturnsAndTabs(text);
  EXPECT_EQ(text, L"a\nbc");
}

TEST(TextEditing, MaxLengthRefusesWholeEditsThatWouldGrowPastIt) {
  EXPECT_FALSE(exceedsMaxLength(4, 0, 1, 5));
  EXPECT_TRUE(exceedsMaxLength(5, 0, 1, 5));
  EXPECT_TRUE(exceedsMaxLength(5, 2, 3, 5));
  EXPECT_FALSE(exceedsMaxLength(5, 2, 2, 5));
  EXPECT_FALSE(exceedsMaxLength(1000, 0, 1000, -1));
  EXPECT_TRUE(exceedsMaxLength(0, 0, 1, 0));
}

TEST(TextEditing, ControlCharactersAreNeverTyped) {
  for (char32_t c : {U'\0', U'\b', U'\t', U'\n', U'\r', U'\x1f', U'\x7f', U'\x80', U'\x9f'}) {
    EXPECT_TRUE(isControlCharacter(c)) << static_cast<int>(c);
  }
  for (char32_t c : {U' ', U'a', U'~', U'\xa0', U'\xe9', U'\x1F600'}) {
    EXPECT_FALSE(isControlCharacter(c)) << static_cast<int>(c);
  }
}

TEST(TextEditing, EndStaysBeforeTheCharacterThatEndedAWrappedOrBrokenLine) {
  EXPECT_EQ(lineEndPosition(0, 4, false), 3);
  EXPECT_EQ(lineEndPosition(4, 3, true), 7);
}

}  // namespace
}  // namespace corvalynth::ui::detail
