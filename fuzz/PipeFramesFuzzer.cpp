// The byte stream of a named pipe, cut into reads of any size: the frames
// taken from it must encode back to the bytes they came from.
//
// Input: one byte that sets the read sizes, then the stream.

#include <algorithm>

#include "fuzz/FuzzSupport.h"
#include "privileged/PipeFrame.h"

using namespace corvalynth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t step = 1 + data[0] % 17;
  const std::string stream = fuzz::bytesOf(data + 1, size - 1);

  FrameReader reader(64 * 1024);
  std::string reencoded;
  std::size_t taken = 0;
  while (taken < stream.size()) {
    const std::span<char> space = reader.space();
    const std::size_t n = std::min({space.size(), step, stream.size() - taken});
    if (n == 0) fuzz::fail("no room for the next bytes");
    std::copy_n(stream.data() + taken, n, space.data());
    taken += n;
    const FrameReader::Result result = reader.take(n);
    if (result == FrameReader::Result::tooLarge) return 0;
    if (result == FrameReader::Result::message) reencoded += encodeFrame(reader.takeMessage());
  }
  if (stream.compare(0, reencoded.size(), reencoded) != 0) fuzz::fail("frames do not encode back to the stream");
  return 0;
}
