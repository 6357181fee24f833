/*
 * Sends and receives length-prefixed messages over a stream: encodeFrame puts a 4-byte
 * little-endian length before the message, and FrameReader reassembles such frames from reads of
 * any size. A reader fills its 4-byte header through space() and take(), then sizes the body from
 * it and fills that the same way. After take() returns message, takeMessage() hands over the body
 * and resets the reader for the next frame.
 */
#include "privileged/PipeFrame.h"

#include <stdexcept>
#include <utility>

namespace corvalynth {

std::string encodeFrame(const std::string& message) {
  const auto length = static_cast<std::uint32_t>(message.size());
  std::string frame;
  frame.reserve(message.size() + 4);
  // Lowest byte first: a length of 300 gives the bytes 0x2c, 0x01, 0, 0.
  for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<char>((length >> shift) & 0xff));
  frame += message;
  return frame;
}

std::span<char> FrameReader::space() {
  if (inBody_) return {body_.data() + bodyBytes_, body_.size() - bodyBytes_};
  return {reinterpret_cast<char*>(header_) + headerBytes_, sizeof header_ - headerBytes_};
}

FrameReader::Result FrameReader::take(std::size_t count) {
  // More than space() offered would run past the header or body buffer, so it is a caller error.
  if (count > space().size()) throw std::logic_error("FrameReader: more bytes than asked for");
  if (!inBody_) {
    headerBytes_ += count;
    if (headerBytes_ < sizeof header_) return Result::more;
    const std::uint32_t length = static_cast<std::uint32_t>(header_[0]) | static_cast<std::uint32_t>(header_[1]) << 8 |
                                 static_cast<std::uint32_t>(header_[2]) << 16 |
                                 static_cast<std::uint32_t>(header_[3]) << 24;
    // The reader stays in its header state and reports tooLarge, and no body is allocated.
    if (length > maxMessageSize_) return Result::tooLarge;
    body_.assign(length, '\0');
    bodyBytes_ = 0;
    inBody_ = true;
  } else {
    bodyBytes_ += count;
  }
  // A zero-length frame is complete as soon as its header is read.
  return bodyBytes_ == body_.size() ? Result::message : Result::more;
}

std::string FrameReader::takeMessage() {
  // Clearing after the move guarantees an empty body whatever the moved-from string holds.
  std::string message = std::move(body_);
  body_.clear();
  headerBytes_ = 0;
  bodyBytes_ = 0;
  inBody_ = false;
  return message;
}

}  // namespace corvalynth
