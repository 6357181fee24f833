/*
 * Implements a text field's editing rules as free functions over plain positions, so they work
 * apart from the widget. moveCaret writes through the references in CaretAndSelection; the other
 * functions only compute values.
 */
#include "ui/widgets/TextEditing.h"

#include <glib.h>

#include <algorithm>

namespace corvalynth::ui::detail {

bool moveCaret(CaretAndSelection state, std::int32_t length, std::int32_t position, bool extend) {
  // Clamping to max(length, 0) keeps std::clamp's low <= high even when length is negative.
  const std::int32_t p = std::clamp(position, 0, std::max(length, 0));
  const std::int32_t oldCaret = state.caret;
  const std::int32_t oldStart = state.start;
  const std::int32_t oldEnd = state.end;
  state.caret = p;
  if (!extend) {
    state.start = state.end = p;
  } else if (oldStart == oldEnd) {
    if (p < oldStart) {
      state.start = p;
    } else {
      state.end = p;
    }
  } else {
    // The anchor is the end the caret was not at.
    const std::int32_t anchor = oldCaret == oldStart ? oldEnd : oldStart;
    state.start = std::min(p, anchor);
    state.end = std::max(p, anchor);
  }
  return state.caret != oldCaret || state.start != oldStart || state.end != oldEnd;
}

bool isWordCharacter(wchar_t c) {
  // Unicode's letters and digits, the same under every process locale.
  return g_unichar_isalnum(static_cast<gunichar>(c)) != FALSE;
}

std::int32_t wordBoundary(const std::wstring& text, std::int32_t position, std::int32_t direction) {
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t p = std::clamp(position, 0, length);
  // The character in the direction of travel; none (past either end) counts
  // as a non-word character.
  auto next = [&](std::int32_t at) -> wchar_t {
    const std::int32_t index = direction > 0 ? at : at - 1;
    return index >= 0 && index < length ? text[static_cast<std::size_t>(index)] : L'\0';
  };
  // Phase 0 skips non-word characters, phase 1 word characters.
  int phase = isWordCharacter(next(p)) ? 1 : 0;
  // In "ab, cd", moving right from 2 skips ", " to 4 and then "cd" to 6; moving right from 0 stops
  // at 2, the end of "ab". The loop also stops at either end of the text.
  for (;;) {
    if (p + direction < 0 || p + direction > length) return p;
    const bool word = isWordCharacter(next(p));
    if (word == (phase == 1)) {
      p += direction;
      continue;
    }
    if (phase == 1) return p;
    phase = 1;
  }
}

void removeCarriageReturnsAndTabs(std::wstring& text) {
  std::erase(text, L'\r');
  std::erase(text, L'\t');
}

bool exceedsMaxLength(std::int64_t length, std::int64_t selected, std::int64_t inserted, std::int32_t maxLength) {
  // 64-bit lengths keep the sum from overflowing. For example, length 10 with 3 selected and 5
  // inserted gives 12, which exceeds a limit of 11.
  return maxLength >= 0 && length - selected + inserted > maxLength;
}

bool isControlCharacter(char32_t c) {
  return c < 32 || c == 127 || (c >= 128 && c <= 159);
}

std::int32_t lineEndPosition(std::int32_t lineStart, std::int32_t lineLength, bool lastLine) {
  const std::int32_t end = lineStart + lineLength;
  // A line starting at 10 with length 6, ending in a line feed, ends at 15; as the last line it
  // ends at 16. An empty line ends at its start.
  return lastLine || lineLength == 0 ? end : end - 1;
}

}  // namespace corvalynth::ui::detail
