/*
 * Checks the locale helpers: splitting text into runs of non-digits and digits, natural ordering
 * through localeCompare, and case mapping. It also runs the test helper as a child process under
 * several LC_ALL values and expects the same order from each. Afterwards it reads the shared log
 * for the warnings written when the environment locale, and possibly the en_US fallback, cannot be
 * used.
 */
#include "foundation/settings/TextLocale.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <cstdlib>

#include "foundation/logging/Logging.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

using Runs = std::vector<std::wstring>;

TEST(TextLocale, DigitRuns) {
  // Runs alternate between text and digits, and the text run comes first even when it is empty. So
  // "10x" gives "", "10", "x", and empty input gives one empty run.
  EXPECT_EQ(detail::splitDigitRuns(L"a10b2"), (Runs{L"a", L"10", L"b", L"2"}));
  EXPECT_EQ(detail::splitDigitRuns(L"10x"), (Runs{L"", L"10", L"x"}));
  EXPECT_EQ(detail::splitDigitRuns(L""), (Runs{L""}));
}

TEST(TextLocale, NaturalOrder) {
  // Each pair is in ascending order. Digit runs compare by value, so "file2" sorts before
  // "file10". A run with leading zeros sorts after the same value without them. Digits sort before
  // letters, and case is ignored until the last step, so "beta" sorts before "Gamma". The last two
  // pairs hold numbers too long for 64 bits, one of them one past the largest unsigned 64-bit
  // value.
  const std::pair<const wchar_t*, const wchar_t*> ascending[] = {
      {L"file2", L"file10"}, {L"a", L"a1"},   {L"a10", L"a10b"}, {L"7", L"007"},
      {L"9lives", L"alpha"}, {L"beta", L"Gamma"}, {L"x99999999999999999999", L"x100000000000000000000"},
      {L"x18446744073709551616", L"x18446744073709551617"},
  };
  for (const auto& [a, b] : ascending) {
    EXPECT_LT(localeCompare(a, b), 0) << a << " < " << b;
    // The reverse call must give the opposite sign, so a comparison that always returned -1 would
    // fail here.
    EXPECT_GT(localeCompare(b, a), 0) << b << " > " << a;
  }
  EXPECT_EQ(localeCompare(L"same", L"same"), 0);
  EXPECT_NE(localeCompare(L"Alpha", L"alpha"), 0);  // only the final collation step tells them apart
  // The case-only difference must still flip sign when the arguments swap.
  EXPECT_EQ(localeCompare(L"Alpha", L"alpha"), -localeCompare(L"alpha", L"Alpha"));
}

TEST(TextLocale, CaseMapping) {
  EXPECT_EQ(toLower(L"ABC def"), L"abc def");
  EXPECT_EQ(toLower(L'Q'), L'q');
  EXPECT_EQ(toUpper(L'q'), L'Q');
}

int compareInChild(const char* locale, const char* a, const char* b, std::string& output) {
  // LC_ALL is set only in the child's shell environment. The helper path is quoted, but a and b
  // are passed bare, so they must be single shell words.
  std::string command = std::string("LC_ALL=") + locale + " '" + FOUNDATION_TEST_HELPER + "' compare " + a + " " + b;
  FILE* pipe = popen(command.c_str(), "r");
  std::array<char, 64> buffer{};
  output.clear();
  while (fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  // pclose returns the shell's wait status, so 0 means the helper exited with status 0.
  return pclose(pipe);
}

TEST(TextLocale, SameOrderWhateverTheProcessLocaleAndWarningsWhenNoneWorks) {
  test::TempRoot root;
  std::string output;
  // The last name is not a locale a system provides, so that child must fall back. That fallback
  // is the source of the warnings checked below.
  for (const char* locale : {"C", "C.UTF-8", "xx_NOWHERE.UTF-8"}) {
    ASSERT_EQ(compareInChild(locale, "file2", "file10", output), 0);
    // Each child prints -1 for "file2" against "file10", whatever LC_ALL holds.
    EXPECT_EQ(output, "-1\n") << locale;
  }
  const std::wstring log = readLogFile();
  EXPECT_NE(log.find(L":WARN] Could not use native environment locale.\n"), std::wstring::npos) << log;
  // en_US is not generated on a build machine; when it is, the second warning is rightly absent.
  if (std::system("locale -a 2>/dev/null | grep -qi '^en_US$'") != 0) {
    EXPECT_NE(log.find(L":WARN] Could not use fallback en_US locale.\n"), std::wstring::npos) << log;
  }
}

}  // namespace
}  // namespace corvalynth
