#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace corvalynth {

// A message as it goes over a named pipe: its length as 4 bytes, unsigned
// little-endian, then its bytes.
std::string encodeFrame(const std::string& message);

// Takes the frames back out of the bytes of a stream, whatever pieces they
// arrive in. Each read goes into space() and asks for exactly the bytes still
// missing from the current length field or body, so no read takes bytes of
// the next frame.
class FrameReader {
 public:
  enum class Result {
    more,      // the frame is not complete yet
    message,   // a whole message is ready for takeMessage()
    tooLarge,  // a frame announced more than the limit: the stream is unusable
  };

  explicit FrameReader(std::size_t maxMessageSize) : maxMessageSize_(maxMessageSize) {}

  // Where the next bytes go; never empty while the reader takes bytes.
  std::span<char> space();
  // Takes `count` bytes written into space() (at most its size).
  Result take(std::size_t count);
  // The completed message; the reader goes on with the next frame.
  std::string takeMessage();

 private:
  std::size_t maxMessageSize_;
  unsigned char header_[4] = {};
  std::size_t headerBytes_ = 0;
  bool inBody_ = false;
  std::string body_;
  std::size_t bodyBytes_ = 0;
};

}  // namespace corvalynth
