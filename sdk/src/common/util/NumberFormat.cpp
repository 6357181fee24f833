/*
 * Turns a float into display text in stages: an SI prefix chosen from the decimal exponent, a
 * decimal count from the digit flags, fixed formatting through std::to_chars so the mark is always
 * a point, then zero trimming or padding, sign, unit and the minus sign.
 */
#include "sdk/src/common/util/NumberFormat.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

// Reached only for NaN, whose text std::to_chars is not asked for; the sign, quiet bit and payload
// of the float pick the text.
std::string formatNotANumber(float value) {
  auto bits = std::bit_cast<std::uint32_t>(value);
  bool negative = (bits & 0x80000000u) != 0;
  bool quiet = (bits & 0x00400000u) != 0;
  bool payload = (bits & 0x003FFFFFu) != 0;
  if (!quiet) return negative ? "-nan(snan)" : "nan(snan)";
  if (negative && !payload) return "-nan(ind)";
  return negative ? "-nan" : "nan";
}

// printf's "%.*f", always with a decimal point (printf takes the process
// locale's decimal mark, which GTK's start-up may have made a comma).
std::string formatFixed(double value, int decimals) {
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The integer digits of the largest double, a sign, the point and the decimals.
  std::string buffer(std::numeric_limits<double>::max_exponent10 + 4 + static_cast<std::size_t>(decimals), '\0');
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::fixed, decimals);
  buffer.resize(error == std::errc() ? static_cast<std::size_t>(end - buffer.data()) : 0);
  return buffer;
}

int decimalExponent(double value) {
  // Zero and NaN count as -10 and infinities as 38; otherwise this is the power of ten of the
  // leading digit, e.g. 1234 gives 3 and 0.05 gives -2.
  if (value == 0 || std::isnan(value)) return -10;
  if (std::isinf(value)) return 38;
  return static_cast<int>(std::floor(std::log10(std::fabs(value))));
}

}  // namespace

std::wstring formatNumber(const NumberFormatOptions& options, float input) {
  using Flag = NumberFormatOptions::Flag;
  const auto has = [&](Flag flag) { return (options.flags & flag) != 0; };

  double v = input;
  int e = decimalExponent(v);
  std::string prefix;
  // Moves into the prefixed unit: 1500 has exponent 3, so it becomes 1.5 at exponent 0 with "k".
  if (has(Flag::thousandsPrefix) && e >= 3) {
    v *= 0.001, e -= 3, prefix = "k";
  } else if (has(Flag::thousandthsPrefix) && e < 0) {
    v *= 1000, e += 3, prefix = "m";
  }

  // Aims at about five digits in all: exponent 0 gives 4 decimals, exponent 4 or more gives 0.
  const int natural = std::clamp(4 - e, 0, 4);
  const int wanted = std::max(options.digits, 0);
  int decimals = wanted;
  int adjustment = 0;
  if (has(Flag::significantDigits)) {
    const int significantDecimals = std::max(0, std::min(wanted - 1 - e, wanted - 1));
    if (has(Flag::minimumDigits)) {
      decimals = natural;
      adjustment = significantDecimals - natural;
    } else {
      if (std::isfinite(v) && v != 0) {
        // Rounds to the wanted significant digits, e.g. 1234 with 2 digits: scale 100, so 1200.
        double scale = std::pow(10.0, e + 1 - wanted);
        v = std::round(v / scale) * scale;
      }
      decimals = significantDecimals;
    }
  } else if (has(Flag::minimumDigits)) {
    decimals = natural;
    adjustment = wanted - natural;
  }

  std::string text = std::isnan(v) ? formatNotANumber(input) : formatFixed(v, decimals);
  // Drops up to -adjustment trailing zeros (five at most) and then a bare point: "1.5000" with
  // adjustment -2 gives "1.50".
  if (adjustment < 0 && text.find('.') != std::string::npos) {
    int dropped = 0;
    while (dropped < -adjustment && dropped < 5 && !text.empty() && text.back() == '0') {
      text.pop_back();
      ++dropped;
    }
    if (!text.empty() && text.back() == '.') text.pop_back();
  } else if (adjustment > 0) {
    if (decimals == 0) text += '.';
    text.append(static_cast<std::size_t>(adjustment), '0');
  }

  std::wstring result = utf8ToWide(text);
  if (has(Flag::plusSign) && !std::signbit(v)) result.insert(0, L"+");
  if (!prefix.empty() || !options.unit.empty()) result += L'\u202F' + utf8ToWide(prefix) + options.unit;
  if (!result.empty() && result.front() == L'-') result.front() = L'\u2212';
  return result;
}

}  // namespace corvalynth
