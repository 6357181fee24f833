/*
 * Packs "major.minor.patch" text into one number and back: the text is cut at punctuation, the
 * first three fields are read as digits and shifted into place, and formatting takes the bytes
 * apart again.
 */
#include "sdk/src/common/util/Version.h"

#include <limits>
#include <vector>

namespace corvalynth {

namespace {

bool isAsciiPunctuation(wchar_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

bool isClassicSpace(wchar_t c) {
  return c == L' ' || (c >= L'\t' && c <= L'\r');
}

// Reads an unsigned number the way a text stream extracts one: leading blanks
// skipped, digits up to the first other character, saturating on overflow.
std::uint32_t readField(std::wstring_view field) {
  std::size_t i = 0;
  while (i < field.size() && isClassicSpace(field[i])) ++i;
  std::uint64_t value = 0;
  for (; i < field.size() && field[i] >= L'0' && field[i] <= L'9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(field[i] - L'0');
    // Saturates at the largest uint32 the moment the value passes it, e.g. "4294967296" reads as
    // 4294967295.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

PackedVersion parseVersion(std::wstring_view text) {
  std::vector<std::wstring_view> fields;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // A run of punctuation is one separator, so "1..2-3" has fields 1, 2, 3; trailing text like
    // "beta" just adds fields.
    if (isAsciiPunctuation(text[i])) {
      fields.push_back(text.substr(start, i - start));
      while (i < text.size() && isAsciiPunctuation(text[i])) ++i;
      start = i;
    } else {
      ++i;
    }
  }
  fields.push_back(text.substr(start));
  if (fields.size() < 3) return 0;
  // Fields are read from their leading digits, so "1.2.3rc" gives 0x010203.
  return (readField(fields[0]) << 16) | (readField(fields[1]) << 8) | readField(fields[2]);
}

std::wstring formatVersion(PackedVersion version) {
  return std::to_wstring(version >> 16) + L"." + std::to_wstring((version >> 8) & 255) + L"." +
         std::to_wstring(version & 255);
}

}  // namespace corvalynth
