#pragma once

#include <cstdint>
#include <string>

namespace corvalynth::ui::detail {

// The editing rules of a text field, apart from the widget: caret and
// selection moves, word boundaries and what an insertion may hold. Positions
// are indices of 32-bit characters, 0 to the text length.

// A caret and a selection [start, end) with start <= end; equal ends mean no
// selection. While there is a selection the caret is at one of its ends.
struct CaretAndSelection {
  std::int32_t& caret;
  std::int32_t& start;
  std::int32_t& end;
};

// Moves the caret to `position` (clamped to 0..length). Without `extend` the
// selection collapses there; with it the selection grows or shrinks from its
// anchor, the end the caret was not at. Answers whether caret or selection
// changed.
bool moveCaret(CaretAndSelection state, std::int32_t length, std::int32_t position, bool extend);

// Letters and digits in Unicode's classification (not the process locale's).
bool isWordCharacter(wchar_t c);

// Where a word move from `position` ends, `direction` -1 (left) or +1
// (right): from inside or at the edge of a word to that word's start or end,
// from blanks and punctuation across them and the following word.
std::int32_t wordBoundary(const std::wstring& text, std::int32_t position, std::int32_t direction);

// Removes carriage returns and tabs; line feeds stay.
void removeCarriageReturnsAndTabs(std::wstring& text);

// Whether replacing `selected` characters of a text of `length` characters by
// `inserted` ones would make it longer than `maxLength` (negative: no limit).
bool exceedsMaxLength(std::int64_t length, std::int64_t selected, std::int64_t inserted, std::int32_t maxLength);

// Characters a typed character event never inserts: C0, DEL and C1 controls.
bool isControlCharacter(char32_t c);

// The caret position of End on a line: its end, or for any line but the last
// the position before the character that ended it.
std::int32_t lineEndPosition(std::int32_t lineStart, std::int32_t lineLength, bool lastLine);

}  // namespace corvalynth::ui::detail
