/*
 * Builds one text locale on first use and sends case mapping, collation and natural ordering
 * through its facets. localeCompare splits both texts into alternating non-digit and digit runs
 * and compares them pair by pair: text runs are lowercased and collated, and digit runs are
 * compared by value. Only when every pair ties does it collate the original texts, so case decides
 * last.
 */
#include "foundation/settings/TextLocale.h"

#include <cstdint>
#include <locale>

#include "foundation/logging/Logging.h"

namespace corvalynth {

namespace {

const std::locale& textLocale() {
  // The lambda runs once, even with concurrent first callers; a locale name the library rejects
  // throws, so each fallback logs and tries the next.
  static const std::locale locale = [] {
    try {
      return std::locale("");
    } catch (...) {
      logWarning(L"Could not use native environment locale.");
    }
    try {
      return std::locale("en_US");
    } catch (...) {
      logWarning(L"Could not use fallback en_US locale.");
    }
    return std::locale::classic();
  }();
  return locale;
}

const std::ctype<wchar_t>& ctype() {
  return std::use_facet<std::ctype<wchar_t>>(textLocale());
}

int collate(const std::wstring& a, const std::wstring& b) {
  const auto& facet = std::use_facet<std::collate<wchar_t>>(textLocale());
  return facet.compare(a.data(), a.data() + a.size(), b.data(), b.data() + b.size());
}

// Maps any comparison result to -1, 0 or 1, because wstring::compare may return any magnitude.
int sign(int value) {
  return (value > 0) - (value < 0);
}

// Compares two digit runs by value; runs too long for 64 bits by length, then
// digit by digit. Equal values: the shorter run first ("7" before "007").
int compareDigitRuns(const std::wstring& a, const std::wstring& b) {
  auto value = [](const std::wstring& run, bool& fits) {
    std::uint64_t v = 0;
    fits = true;
    for (wchar_t c : run) {
      auto digit = static_cast<std::uint64_t>(c - L'0');
      if (c < L'0' || c > L'9') digit = 0;  // other scripts' digits read as zero
      // Stops before v * 10 + digit would pass UINT64_MAX: a run of twenty 9s exceeds
      // 18446744073709551615 and is flagged as not fitting.
      if (v > (UINT64_MAX - digit) / 10) {
        fits = false;
        return std::uint64_t{0};
      }
      v = v * 10 + digit;
    }
    return v;
  };
  bool fitsA = false;
  bool fitsB = false;
  std::uint64_t va = value(a, fitsA);
  std::uint64_t vb = value(b, fitsB);
  if (fitsA && fitsB) {
    if (va != vb) return va < vb ? -1 : 1;
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
  }
  // When either run overflows, the longer run is larger; equal lengths compare code unit by code
  // unit, which orders ASCII digits by value.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return sign(a.compare(b));
}

}  // namespace

std::wstring toLower(const std::wstring& text) {
  std::wstring result = text;
  ctype().tolower(result.data(), result.data() + result.size());
  return result;
}

wchar_t toLower(wchar_t c) {
  return ctype().tolower(c);
}

wchar_t toUpper(wchar_t c) {
  return ctype().toupper(c);
}

namespace detail {

std::vector<std::wstring> splitDigitRuns(const std::wstring& text) {
  const auto& facet = ctype();
  // Starts with one empty non-digit run, so digit runs always land at odd indices: "12b" gives
  // {"", "12", "b"}, and an empty text gives {""}.
  std::vector<std::wstring> runs(1);
  bool inDigits = false;
  for (wchar_t c : text) {
    bool digit = facet.is(std::ctype_base::digit, c);
    if (digit != inDigits) {
      runs.emplace_back();
      inDigits = digit;
    }
    runs.back() += c;
  }
  return runs;
}

}  // namespace detail

int localeCompare(const std::wstring& a, const std::wstring& b) {
  const auto runsA = detail::splitDigitRuns(a);
  const auto runsB = detail::splitDigitRuns(b);
  const std::size_t count = std::max(runsA.size(), runsB.size());
  for (std::size_t i = 0; i < count; ++i) {
    // Every run tied so far and a ran out first: "file" (1 run) sorts before "file2" (2 runs).
    if (i >= runsA.size()) return -1;
    if (i >= runsB.size()) return 1;
    // Text runs are lowercased before collating, so "File" and "file" tie here.
    int result = (i % 2 == 0) ? sign(collate(toLower(runsA[i]), toLower(runsB[i])))
                              : compareDigitRuns(runsA[i], runsB[i]);
    if (result != 0) return result;
  }
  // Reached only when every run ties, as for "A1" and "a1".
  return sign(collate(a, b));
}

}  // namespace corvalynth
