#pragma once

#include <cstdint>
#include <string>

namespace corvalynth {

struct NumberFormatOptions {
  enum Flag : std::uint8_t {
    plusSign = 1,
    minimumDigits = 2,
    thousandthsPrefix = 4,
    thousandsPrefix = 8,
    significantDigits = 16,
  };

  std::uint8_t flags = 0;
  std::int32_t digits = 0;  // decimals, or significant digits with significantDigits
  std::wstring unit;
};

// Formats a measured value for display: "1.50 kHz" (with U+202F), "−3" (U+2212).
std::wstring formatNumber(const NumberFormatOptions& options, float value);

}  // namespace corvalynth
