// What an HTTP answer decides without a socket: its status, and for a 206 the
// Content-Range header, against what a resumed transfer already holds.
//
// Input: 2 bytes of status, 4 of the known full length, 4 of the bytes
// received, then the Content-Range header (UTF-8; none when empty).

#include <stdexcept>

#include "fuzz/FuzzSupport.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/HTTPRequestTask.h"

using namespace corvalynth;

namespace {

std::int64_t number(const std::uint8_t* bytes, int count) {
  std::int64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  const long status = static_cast<long>(number(data, 2));
  const std::int64_t contentLength = number(data + 2, 4) - 1;  // -1: not known
  const std::int64_t received = number(data + 6, 4);
  const std::string header = fuzz::bytesOf(data + 10, size - 10);

  for (const bool framed : {false, true}) detail::answerOutcome(status, contentLength, received, framed);
  try {
    const auto range = detail::readContentRange(header.empty() ? std::nullopt : std::optional(utf8ToWide(header)),
                                                contentLength, received);
    if (const auto* accepted = std::get_if<detail::ContentRange>(&range)) {
      if (accepted->skipBytes < 0 || accepted->skipBytes > received) fuzz::fail("a skip outside the bytes held");
    }
  } catch (const std::out_of_range&) {
    // the unit "bytes" alone: the task's general exception handling fails it
  }
  return 0;
}
