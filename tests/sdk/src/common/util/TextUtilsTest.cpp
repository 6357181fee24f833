/*
 * Checks the text helpers. They cover UTF-8 conversion both ways, with U+FFFD for anything
 * invalid, and trim with a fixed white-space set. They also cover split and join, line reading
 * that merges line ends, and records made of a four-byte little-endian byte count followed by
 * UTF-8 bytes.
 */
#include "sdk/src/common/util/TextUtils.h"

#include <gtest/gtest.h>

#include <sstream>

namespace corvalynth {
namespace {

using Parts = std::vector<std::wstring>;

TEST(TextUtils, Utf8RoundTripsEveryPlane) {
  const std::wstring text = L"a\u00e9\u20ac\U0001F3B9z";
  const std::string bytes = wideToUtf8(text);
  EXPECT_EQ(bytes, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9z");
  EXPECT_EQ(utf8ToWide(bytes), text);
  // The explicit length keeps the embedded NUL, which must survive the conversion.
  EXPECT_EQ(utf8ToWide(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

TEST(TextUtils, InvalidInputBecomesReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::wstring expected;
  };
  // Each case shows how many replacement characters a bad run yields. A lead byte that is never
  // valid and each stray continuation byte give one each. A sequence that is cut short, or that
  // encodes a surrogate or a value above U+10FFFF, gives one in total, and decoding resumes at the
  // next byte.
  const std::vector<Case> cases = {
      {"\xFF", L"\uFFFD"},                     // never a UTF-8 byte
      {"a\xC3", L"a\uFFFD"},                   // cut at the end
      {"\xC3(x", L"\uFFFD(x"},                 // continuation missing: resumes at "("
      {"\xE2\x82(", L"\uFFFD("},               // three-byte sequence cut short
      {"\xC0\xAF", L"\uFFFD\uFFFD"},           // overlong lead bytes are invalid
      {"\xED\xA0\x80", L"\uFFFD"},             // encoded surrogate
      {"\xF4\x90\x80\x80", L"\uFFFD"},         // above U+10FFFF
      {"\x80\x80", L"\uFFFD\uFFFD"},           // stray continuation bytes
  };
  for (const auto& c : cases) EXPECT_EQ(utf8ToWide(c.bytes), c.expected) << c.bytes;

  std::wstring bad;
  bad += static_cast<wchar_t>(0xD800);
  bad += L'x';
  bad += static_cast<wchar_t>(0x110000);
  // A lone surrogate and a value above U+10FFFF each become the three UTF-8 bytes of U+FFFD, and
  // the x between them is kept.
  EXPECT_EQ(wideToUtf8(bad), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST(TextUtils, TrimUsesExactlyItsWhiteSpaceSet) {
  EXPECT_EQ(trim(L"\u00a0x\u00a0"), L"\u00a0x\u00a0");
  EXPECT_EQ(trim(L"\u3000x\t"), L"x");
  EXPECT_EQ(trim(L" \r\n\t "), L"");
  EXPECT_EQ(trim(L"\u2000\u2006 a b \u2008\u200a\u205f\u1680\u180e"), L"a b");
  // None of these counts as white space for trim, although several are spaces or breaks in
  // Unicode, so text that starts with one comes back unchanged.
  for (wchar_t kept : {L'\u000b', L'\u000c', L'\u0085', L'\u00a0', L'\u2007', L'\u2009', L'\u2028', L'\u2029',
                       L'\u202f'}) {
    const std::wstring text = std::wstring(1, kept) + L"x";
    EXPECT_EQ(trim(text), text) << static_cast<int>(kept);
  }
}

TEST(TextUtils, SplitKeepsOrSkipsEmptyParts) {
  // With no flags, empty parts are kept. The third argument trims each part and the fourth drops
  // empty ones; in the last case a part trimmed to nothing is still kept because the fourth flag
  // is off.
  EXPECT_EQ(split(L"a,,b", L','), (Parts{L"a", L"", L"b"}));
  EXPECT_EQ(split(L"a,,b", L',', false, true), (Parts{L"a", L"b"}));
  EXPECT_EQ(split(L" a , b ", L',', true, true), (Parts{L"a", L"b"}));
  EXPECT_EQ(split(L",", L','), (Parts{L"", L""}));
  // An empty text is one empty part, or no part at all when empty parts are dropped.
  EXPECT_EQ(split(L"", L','), (Parts{L""}));
  EXPECT_EQ(split(L"", L',', false, true), Parts{});
  EXPECT_EQ(split(L" , x", L',', true, false), (Parts{L"", L"x"}));
}

TEST(TextUtils, JoinAndAffixes) {
  EXPECT_EQ(join({}, L","), L"");
  EXPECT_EQ(join({L"a"}, L","), L"a");
  EXPECT_EQ(join({L"a", L"b"}, L","), L"a,b");
  EXPECT_EQ(join({L"", L""}, L", "), L", ");
  EXPECT_TRUE(startsWith(L"abc", L""));
  EXPECT_TRUE(startsWith(L"abc", L"ab"));
  EXPECT_FALSE(startsWith(L"a", L"ab"));
  EXPECT_TRUE(endsWith(L"abc", L"bc"));
  EXPECT_FALSE(endsWith(L"c", L"bc"));
  EXPECT_TRUE(endsWith(std::string("file.zip"), std::string(".zip")));
  EXPECT_FALSE(endsWith(std::string("zip"), std::string(".zip")));
}

TEST(TextUtils, ReadLineMergesRunsOfLineEnds) {
  std::istringstream in("a\r\n\nb");
  // The "\r\n\n" after a is read as one run of line ends, so b comes next. At the end of the
  // stream an empty string comes back.
  EXPECT_EQ(readLine(in), L"a");
  EXPECT_EQ(readLine(in), L"b");
  EXPECT_EQ(readLine(in), L"");

  std::istringstream leading("\r\nx\xC3\xA9\n");
  // The leading line end closes an empty first line, and the bytes after it are decoded from
  // UTF-8.
  EXPECT_EQ(readLine(leading), L"");
  EXPECT_EQ(readLine(leading), L"x\u00e9");
}

TEST(TextUtils, WriteLineWritesUtf8AndOneLineFeed) {
  std::ostringstream out;
  writeLine(out, L"\u00e9");
  EXPECT_EQ(out.str(), "\xC3\xA9\n");
}

TEST(TextUtils, LengthPrefixedRecordsHaveExactBytes) {
  std::ostringstream out;
  writeDataToStream(L"\u00e9", out);
  writeDataToStream(L"", out);
  // é takes two UTF-8 bytes, so its count is 2. The empty string is a count of 0 with no bytes
  // after it.
  EXPECT_EQ(out.str(), std::string("\x02\x00\x00\x00\xC3\xA9\x00\x00\x00\x00", 10));

  std::istringstream in(out.str());
  EXPECT_EQ(readStringFromStream(in), L"\u00e9");
  EXPECT_EQ(readStringFromStream(in), L"");
  // Reading past the last record returns an empty string rather than throwing.
  EXPECT_EQ(readDataFromStream(in), "");  // exhausted
}

TEST(TextUtils, LengthLimitAndTruncatedRecords) {
  const std::string eleven = std::string("\x0B\x00\x00\x00", 4) + "hello world";
  {
    std::istringstream in(eleven);
    EXPECT_THROW(
        try { readDataFromStream(in, 10); } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "readDataFromStream: Data longer than maxLength");
          throw;
        },
        std::runtime_error);
  }
  {
    std::istringstream in(eleven);
    // With a limit of 0, the 11-byte body is read in full.
    EXPECT_EQ(readDataFromStream(in, 0), "hello world");
  }
  // A record cut short is an error, never zero-padded data.
  for (const std::string& truncated : {eleven.substr(0, 10), std::string("\x0B\x00", 2),
                                       std::string("\xFF\xFF\xFF\x7F", 4) + "abc"}) {
    // The cases are a body 5 bytes short of its count of 11, a length field only two bytes long,
    // and a count far beyond the three bytes that follow.
    std::istringstream in(truncated);
    EXPECT_THROW(readDataFromStream(in), std::runtime_error);
  }
}

TEST(TextUtils, NarrowTextInWideStream) {
  std::wostringstream out;
  out << L"path: " << std::string("/tmp/\xC3\xA9");
  // The narrow string is taken as UTF-8 and widened on insertion.
  EXPECT_EQ(out.str(), L"path: /tmp/\u00e9");
}

TEST(TextUtils, CurrentTimeIsWallClockMilliseconds) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto now = currentTimeMs();
  EXPECT_GE(now, before);
  // The result is compared with the system clock's milliseconds since its epoch, allowing up to 5
  // seconds of delay.
  EXPECT_LT(now - before, 5000);
}

}  // namespace
}  // namespace corvalynth
