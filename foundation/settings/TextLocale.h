#pragma once

#include <string>
#include <vector>

namespace corvalynth {

// Case mapping and natural order under the user's text locale (made once:
// the environment's locale, else "en_US", else the classic one). The process's
// global locale is left alone.
std::wstring toLower(const std::wstring& text);
wchar_t toLower(wchar_t c);
wchar_t toUpper(wchar_t c);

// Natural order: digit runs compare by value ("file2" < "file10"), other runs
// case-insensitively by collation; ties fall back to collating the whole texts.
int localeCompare(const std::wstring& a, const std::wstring& b);

namespace detail {
// Alternating runs: non-digits at even positions, digits at odd ones.
std::vector<std::wstring> splitDigitRuns(const std::wstring& text);
}  // namespace detail

}  // namespace corvalynth
