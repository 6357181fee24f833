/*
 * Checks that parseVersion packs the first three numbers of a text, OR-ed in at shifts 16, 8 and
 * 0, and gives 0 when fewer than three are found. It also checks that formatVersion splits the
 * packed value back into text.
 */
#include "sdk/src/common/util/Version.h"

#include <gtest/gtest.h>

namespace corvalynth {
namespace {

TEST(Version, ParseTable) {
  struct Case {
    const wchar_t* text;
    PackedVersion expected;
  };
  // Example: 1.300.2 is 1 << 16 | 300 << 8 | 2, which is 0x012C02, because 300 << 8 already sets
  // bit 16.
  const Case cases[] = {
      {L"2.3.0", 0x020300},   {L"1.2", 0},           {L"", 0},
      {L"1.2.3.4", 0x010203}, {L"1.2.", 0x010200},   {L"1..2.3", 0x010203},
      {L".1.2.3", 0x000102},  {L"1-2_3", 0x010203},  {L"2.3.0b1", 0x020300},
      {L"x1.2.3", 0x000203},  {L"1.300.2", 0x012C02}, {L" 4. 5.6 ", 0x040506},
      {L"1+2/3", 0x010203},   {L"10.0.99999999999", 0xFFFFFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(parseVersion(c.text), c.expected) << c.text;
}

TEST(Version, Format) {
  EXPECT_EQ(formatVersion(0), L"0.0.0");
  EXPECT_EQ(formatVersion(0x0A0B0C), L"10.11.12");
  EXPECT_EQ(formatVersion(parseVersion(L"1.300.2")), L"1.44.2");  // minor spills into the major byte
  EXPECT_EQ(formatVersion(parseVersion(L"65535.255.255")), L"65535.255.255");
}

}  // namespace
}  // namespace corvalynth
