/*
 * Reads random bytes from getrandom until the buffer is full, retrying calls that were
 * interrupted, then writes each byte as two lowercase hex digits.
 */
#include "foundation/files/UnpredictableName.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace corvalynth {

std::string unpredictableHexDigits(std::size_t count) {
  // Two digits per byte, rounded up: a count of 5 takes 3 bytes, and the sixth digit is cut off at
  // the end.
  std::vector<unsigned char> bytes((count + 1) / 2);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  text.resize(count);
  return text;
}

}  // namespace corvalynth
