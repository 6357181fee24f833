/*
 * Converts between wide text holding one code point per character and UTF-8, replacing anything
 * undecodable with U+FFFD, and builds the rest on that: trimming, splitting and joining wide text,
 * line and length-prefixed record I/O over byte streams, and a millisecond clock that tests can
 * pin.
 */
#include "sdk/src/common/util/TextUtils.h"

#include <sys/time.h>

#include <array>
#include <atomic>
#include <stdexcept>

namespace corvalynth {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Surrogates (D800 to DFFF) and values past 10FFFF are no scalar values and are written as U+FFFD.
bool isScalarValue(char32_t c) {
  return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF);
}

void appendUtf8(std::string& out, char32_t c) {
  if (!isScalarValue(c)) c = kReplacement;
  // One to four bytes by range; e.g. U+00E9 is below 0x800, so it becomes C3 A9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string wideToUtf8(std::wstring_view text) {
  std::string out;
  // One byte per character is the least UTF-8 can need, so this reserve never overshoots.
  out.reserve(text.size());
  for (wchar_t c : text) appendUtf8(out, static_cast<char32_t>(c));
  return out;
}

std::wstring utf8ToWide(const char* bytes, std::size_t length) {
  std::wstring out;
  out.reserve(length);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  std::size_t i = 0;
  while (i < length) {
    unsigned char lead = p[i];
    if (lead < 0x80) {
      out += static_cast<wchar_t>(lead);
      ++i;
      continue;
    }
    std::size_t count = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    // C0 and C1 would start only overlong two-byte forms, and F5 and above only values past
    // 10FFFF, so such leads fall to the replacement branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
      count = 1, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      count = 2, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      count = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
      out += static_cast<wchar_t>(kReplacement);
      ++i;
      continue;
    }
    // Consume the longest valid prefix of the sequence; a broken sequence
    // becomes one replacement character and decoding resumes at the first
    // byte that does not belong to it.
    std::size_t j = 1;
    for (; j <= count && i + j < length; ++j) {
      unsigned char next = p[i + j];
      if ((next & 0xC0) != 0x80) break;
      c = (c << 6) | (next & 0x3F);
    }
    // Too few continuation bytes, an overlong form (below minimum) or a surrogate each give one
    // U+FFFD; e.g. E0 80 80 decodes to 0, below 0x800.
    if (j <= count || c < minimum || !isScalarValue(c)) {
      out += static_cast<wchar_t>(kReplacement);
      // A short sequence resumes at the byte that broke it: E2 82 41 gives U+FFFD then "A"; a
      // complete but invalid sequence skips all its bytes.
      i += (j <= count) ? j : count + 1;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += count + 1;
  }
  return out;
}

std::wstring utf8ToWide(std::string_view bytes) {
  return utf8ToWide(bytes.data(), bytes.size());
}

bool isTrimmedWhiteSpace(wchar_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000D: case 0x0020: case 0x1680: case 0x180E:
    case 0x2008: case 0x200A: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x2006;
  }
}

std::wstring trim(std::wstring_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isTrimmedWhiteSpace(text[begin])) ++begin;
  while (end > begin && isTrimmedWhiteSpace(text[end - 1])) --end;
  return std::wstring(text.substr(begin, end - begin));
}

// Every separator ends a part, so "a,,b" gives three parts and empty text one empty part, unless
// skipEmpty drops them; trimming happens before the empty test, so blank parts are dropped too.
std::vector<std::wstring> split(std::wstring_view text, wchar_t separator, bool trimParts, bool skipEmpty) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    std::wstring_view piece = text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start);
    std::wstring part = trimParts ? trim(piece) : std::wstring(piece);
    if (!(skipEmpty && part.empty())) parts.push_back(std::move(part));
    if (end == std::wstring_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::wstring join(const std::vector<std::wstring>& parts, std::wstring_view separator) {
  std::wstring out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

bool startsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::wstring_view text, std::wstring_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::wstring readLine(std::istream& in) {
  std::string bytes;
  std::istream::int_type c;
  while ((c = in.get()) != std::istream::traits_type::eof()) {
    // The rest of the CR and LF run is eaten here as well, so a blank line between two lines
    // yields no empty line.
    if (c == '\r' || c == '\n') {
      while ((c = in.peek()) == '\r' || c == '\n') in.get();
      break;
    }
    bytes += static_cast<char>(c);
  }
  // Reaching the end with get() sets failbit along with eofbit; leaving only eofbit keeps fail()
  // false after a last line without a line end.
  if (in.eof()) in.clear(std::ios::eofbit);
  return utf8ToWide(bytes);
}

void writeLine(std::ostream& out, std::wstring_view text) {
  std::string bytes = wideToUtf8(text);
  bytes += '\n';
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readDataFromStream(std::istream& in, std::uint32_t maxLength) {
  std::array<unsigned char, 4> header{};
  in.read(reinterpret_cast<char*>(header.data()), header.size());
  std::streamsize got = in.gcount();
  // No bytes at all is an exhausted stream and reads as an empty record; one to three bytes is a
  // cut-off header.
  if (got == 0) return {};
  if (got < 4) throw std::runtime_error("readDataFromStream: Data truncated");
  // Little-endian: header bytes 05 00 00 00 announce five bytes. The fourth byte is widened before
  // shifting so the shift by 24 stays unsigned.
  std::uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t{header[3]} << 24);
  if (maxLength != 0 && length > maxLength) {
    throw std::runtime_error("readDataFromStream: Data longer than maxLength");
  }
  std::string data;
  // Read in bounded pieces, so that a huge announced length over a short
  // stream costs no more memory than the stream holds.
  constexpr std::size_t kChunk = 1 << 16;
  // A zero length skips the loop and gives an empty record, just like an exhausted stream.
  while (data.size() < length) {
    std::size_t want = std::min<std::size_t>(kChunk, length - data.size());
    std::size_t before = data.size();
    data.resize(before + want);
    in.read(data.data() + before, static_cast<std::streamsize>(want));
    if (static_cast<std::size_t>(in.gcount()) != want) {
      throw std::runtime_error("readDataFromStream: Data truncated");
    }
  }
  return data;
}

std::wstring readStringFromStream(std::istream& in, std::uint32_t maxLength) {
  return utf8ToWide(readDataFromStream(in, maxLength));
}

void writeDataToStream(std::wstring_view text, std::ostream& out) {
  std::string bytes = wideToUtf8(text);
  auto length = static_cast<std::uint32_t>(bytes.size());
  std::string record;
  record.reserve(4 + bytes.size());
  // Writes the length low byte first, matching the reader.
  for (int shift = 0; shift < 32; shift += 8) record += static_cast<char>((length >> shift) & 0xFF);
  record += bytes;
  out.write(record.data(), static_cast<std::streamsize>(record.size()));
}

namespace {
std::atomic<bool> fakeTimeSet{false};
std::atomic<std::int64_t> fakeTime{0};
}  // namespace

void setFakeTimeMs(std::int64_t ms) {
  // The time is stored before the flag, so a reader that sees the flag set also sees this time.
  fakeTime = ms;
  fakeTimeSet = true;
}

void clearFakeTimeMs() {
  fakeTimeSet = false;
}

std::int64_t currentTimeMs() {
  if (fakeTimeSet) return fakeTime;
  timeval now{};
  gettimeofday(&now, nullptr);
  // Whole seconds and microseconds are combined into milliseconds, with the microseconds
  // truncated.
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

}  // namespace corvalynth

std::wostream& operator<<(std::wostream& out, const std::string& narrow) {
  return out << corvalynth::utf8ToWide(narrow);
}
