/*
 * Checks formatNumber against one table of option flags, digit counts, units and float values. The
 * table runs once in the default locale and once under a locale whose decimal separator is a
 * comma. The expected texts use U+2212 for the minus sign and U+202F between the number and any
 * prefix or unit.
 */
#include "sdk/src/common/util/NumberFormat.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "tests/support/DecimalCommaLocale.h"

namespace corvalynth {
namespace {

using F = NumberFormatOptions;

void expectTheFlagTable() {
  struct Case {
    std::uint8_t flags;
    int digits;
    const wchar_t* unit;
    float value;
    const wchar_t* expected;
  };
  // Worked rows: 1500 with thousandsPrefix and 0 digits is 1.5 k, rounded to 2. 999 stays below
  // 1000 and keeps the plain unit. With both prefix flags set, neither prefix is applied, so 5
  // stays 5.
  const Case cases[] = {
      {0, 0, L"", 42.6f, L"43"},
      {0, 0, L"", -3.2f, L"\u22123"},
      {0, 0, L"", 0.0f, L"0"},
      {0, -4, L"", 2.5f, L"2"},  // negative digits count as 0; the tie goes to even
      {0, 2, L"%", 12.345f, L"12.35\u202F%"},
      {F::thousandsPrefix, 0, L"Hz", 1500.0f, L"2\u202FkHz"},
      {F::thousandsPrefix, 2, L"Hz", 1500.0f, L"1.50\u202FkHz"},
      {F::thousandsPrefix, 0, L"Hz", 999.0f, L"999\u202FHz"},
      {F::thousandsPrefix, 1, L"", -2500.0f, L"\u22122.5\u202Fk"},
      {F::thousandthsPrefix, 0, L"s", 0.25f, L"250\u202Fms"},
      {F::thousandthsPrefix, 0, L"", 0.0f, L"0\u202Fm"},
      {F::thousandsPrefix | F::thousandthsPrefix, 0, L"", 5.0f, L"5"},
      {F::minimumDigits, 1, L"", 12.5f, L"12.5"},
      {F::minimumDigits, 1, L"", 12.0f, L"12.0"},
      {F::minimumDigits, 1, L"", 20000.0f, L"20000.0"},
      {F::minimumDigits, 0, L"", 1.25f, L"1.25"},
      {F::minimumDigits, 0, L"", 3.0f, L"3"},
      {F::minimumDigits, 0, L"", 0.5f, L"0.5"},
      {F::significantDigits, 3, L"", 12.34f, L"12.3"},
      {F::significantDigits, 3, L"", 1234.0f, L"1230"},
      {F::significantDigits, 2, L"", 0.5f, L"0.5"},
      {F::significantDigits, 2, L"", 0.01234f, L"0.0"},  // decimals are capped at digits - 1
      {F::significantDigits | F::minimumDigits, 3, L"", 12.0f, L"12.0"},
      {F::significantDigits | F::minimumDigits, 3, L"", 1.5f, L"1.50"},
      {F::plusSign, 0, L"", 5.0f, L"+5"},
      {F::plusSign, 0, L"", -5.0f, L"\u22125"},
      {F::plusSign, 0, L"", 0.0f, L"+0"},
      {F::plusSign | F::thousandsPrefix, 1, L"B", 2048.0f, L"+2.0\u202FkB"},
  };
  // minimumDigits makes digits a floor for decimals, so 1.25 at 0 keeps both decimals.
  // significantDigits counts every digit, so 1234 at 3 becomes 1230. With both flags, 1.5 at 3
  // becomes 1.50.
  for (const auto& c : cases) {
    F options{c.flags, c.digits, c.unit};
    EXPECT_EQ(formatNumber(options, c.value), c.expected)
        << "flags " << int(c.flags) << " digits " << c.digits << " value " << c.value;
  }
}

TEST(NumberFormat, FlagTable) {
  expectTheFlagTable();
}

// The decimal point stays a point where the process locale writes a comma.
TEST(NumberFormat, FlagTableUnderADecimalCommaLocale) {
  test::DecimalCommaLocale german;
  // Where the decimal-comma locale cannot be installed, the test is skipped with the reason
  // DecimalCommaLocale gives.
  if (!german.active()) GTEST_SKIP() << german.problem();
  expectTheFlagTable();
}

TEST(NumberFormat, InfinityAndNotANumber) {
  EXPECT_EQ(formatNumber({}, std::numeric_limits<float>::infinity()), L"inf");
  EXPECT_EQ(formatNumber({}, -std::numeric_limits<float>::infinity()), L"\u2212inf");
  EXPECT_EQ(formatNumber({}, std::numeric_limits<float>::quiet_NaN()), L"nan");
  // These two raw bit patterns check the tagged NaN forms that formatNumber writes.
  EXPECT_EQ(formatNumber({}, std::bit_cast<float>(0xFFC00000u)), L"\u2212nan(ind)");
  EXPECT_EQ(formatNumber({}, std::bit_cast<float>(0x7F800001u)), L"nan(snan)");
}

}  // namespace
}  // namespace corvalynth
