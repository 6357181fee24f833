/*
 * Checks the command-channel helpers: pipe base names made of four underscore-joined decimal
 * numbers and their validation, NUL-joined message fields that keep empty ones, and sequence
 * numbers parsed as unsigned 32-bit decimals that wrap around.
 */
#include "privileged/CommandProtocol.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {
namespace {

TEST(CommandProtocol, BaseNamesAreFourRandomNumbers) {
  const std::wstring first = makePipeBaseName();
  EXPECT_TRUE(std::regex_match(wideToUtf8(first), std::regex(R"(\d{1,10}_\d{1,10}_\d{1,10}_\d{1,10})")))
      << wideToUtf8(first);
  EXPECT_NE(makePipeBaseName(), first);
  EXPECT_TRUE(isValidPipeBaseName(first));
  for (const wchar_t* bad : {L"", L"12_a", L"../1", L"1/2", L"1 2", L"-1"}) EXPECT_FALSE(isValidPipeBaseName(bad));
}

TEST(CommandProtocol, FieldsKeepEmptyOnes) {
  const std::wstring reply = joinFields({L"7", L"success", L""});
  EXPECT_EQ(reply, std::wstring(L"7\0success\0", 10));
  EXPECT_EQ(splitFields(reply), (std::vector<std::wstring>{L"7", L"success", L""}));
  EXPECT_EQ(splitFields(L""), std::vector<std::wstring>{L""});
  // Splitting always gives one more field than there are separators: two NULs give three empty
  // fields, and an empty text gives one.
  EXPECT_EQ(splitFields(std::wstring(L"\0\0", 2)), (std::vector<std::wstring>{L"", L"", L""}));
}

TEST(CommandProtocol, SequenceNumbers) {
  EXPECT_EQ(parseSequenceNumber(L"0"), 0u);
  EXPECT_EQ(parseSequenceNumber(L"4294967295"), 4294967295u);
  // A sign, a leading space or any value above 4294967295 must throw.
  for (const wchar_t* bad : {L"", L"-1", L"+1", L" 1", L"1a", L"4294967296", L"99999999999999999999"}) {
    EXPECT_THROW(parseSequenceNumber(bad), std::invalid_argument) << wideToUtf8(bad);
  }
  EXPECT_EQ(nextSequenceNumber(1), 2u);
  // Past the largest value the count goes back to 1, not 0.
  EXPECT_EQ(nextSequenceNumber(4294967295u), 1u);
}

}  // namespace
}  // namespace corvalynth
