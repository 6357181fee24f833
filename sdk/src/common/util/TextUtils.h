#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace corvalynth {

// Wide text holds one Unicode code point per character; narrow text is UTF-8.
// Invalid input never fails: bad UTF-8 sequences and values that are no Unicode
// scalar value become U+FFFD.
std::string wideToUtf8(std::wstring_view text);
std::wstring utf8ToWide(std::string_view bytes);
std::wstring utf8ToWide(const char* bytes, std::size_t length);

bool isTrimmedWhiteSpace(wchar_t c);
std::wstring trim(std::wstring_view text);
std::vector<std::wstring> split(std::wstring_view text, wchar_t separator, bool trimParts = false,
                                bool skipEmpty = false);
std::wstring join(const std::vector<std::wstring>& parts, std::wstring_view separator);
bool startsWith(std::wstring_view text, std::wstring_view prefix);
bool endsWith(std::wstring_view text, std::wstring_view suffix);
bool endsWith(std::string_view text, std::string_view suffix);

// Reads up to the next line end; any run of CR and LF counts as one line end.
std::wstring readLine(std::istream& in);
void writeLine(std::ostream& out, std::wstring_view text);

// Length-prefixed records: a 4-byte little-endian length, then UTF-8 bytes.
// An exhausted stream reads as an empty record; a record longer than maxLength
// (0: no limit) or cut short throws std::runtime_error.
std::string readDataFromStream(std::istream& in, std::uint32_t maxLength = 0);
std::wstring readStringFromStream(std::istream& in, std::uint32_t maxLength = 0);
void writeDataToStream(std::wstring_view text, std::ostream& out);

// Milliseconds since 1 January 1970, from the wall clock, or the fake time
// a test window has set.
std::int64_t currentTimeMs();
// Test windows drive animations with a fake clock: while set, currentTimeMs
// answers the given time. clearFakeTimeMs goes back to the wall clock.
void setFakeTimeMs(std::int64_t ms);
void clearFakeTimeMs();

}  // namespace corvalynth

// Lets messages mix narrow UTF-8 texts (paths, server texts) into wide streams.
std::wostream& operator<<(std::wostream& out, const std::string& narrow);
