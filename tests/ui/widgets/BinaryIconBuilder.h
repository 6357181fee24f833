/*
 * Builds a byte string in the binary icon format in memory. The constructor writes the header text
 * and then the width and height. Each chained call then appends one command letter followed by its
 * operands. Numbers are stored as the four bytes of the float's bit pattern, and colours as three
 * bytes, so a test can hand data() to a reader.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <string>

namespace corvalynth::ui::test {

// Writes data in the binary icon format: the header, then commands appended
// one call at a time. Coordinates are given as the format stores them (y up).
class BinaryIconBuilder {
 public:
  BinaryIconBuilder(float width, float height) : data_("ICONDATA1") {
    number(width);
    number(height);
  }

  BinaryIconBuilder& move(float x, float y) { return letter('m').number(x).number(y); }
  // The letter parameter lets the same two-number layout be written under another command letter.
  BinaryIconBuilder& line(float x, float y, char l = 'l') { return letter(l).number(x).number(y); }
  BinaryIconBuilder& cubic(float x1, float y1, float x2, float y2, float x, float y) {
    return letter('c').number(x1).number(y1).number(x2).number(y2).number(x).number(y);
  }
  BinaryIconBuilder& curveV(float x2, float y2, float x, float y) { return letter('v').number(x2).number(y2).number(x).number(y); }
  BinaryIconBuilder& curveY(float x1, float y1, float x, float y) { return letter('y').number(x1).number(y1).number(x).number(y); }
  BinaryIconBuilder& fill(std::uint32_t rgb) { return letter('f').rgb(rgb); }
  BinaryIconBuilder& stroke(std::uint32_t rgb, float width) { return letter('s').rgb(rgb).number(width); }
  BinaryIconBuilder& fillRule(float value) { return letter('X').number(value); }
  BinaryIconBuilder& end() { return letter('p'); }
  BinaryIconBuilder& letter(char c) {
    data_.push_back(c);
    return *this;
  }
  BinaryIconBuilder& number(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    // The lowest byte goes first: 1.0f, whose bits are 0x3F800000, appends the bytes 00 00 80 3F.
    for (int shift = 0; shift < 32; shift += 8) data_.push_back(static_cast<char>(bits >> shift & 0xFF));
    return *this;
  }

  const std::string& data() const { return data_; }

 private:
  // Writes red, green and blue from the low 24 bits, highest first. Any top byte, such as an
  // alpha, is dropped, so 0xFF112233 appends 11 22 33.
  BinaryIconBuilder& rgb(std::uint32_t value) {
    return letter(static_cast<char>(value >> 16 & 0xFF)).letter(static_cast<char>(value >> 8 & 0xFF)).letter(static_cast<char>(value & 0xFF));
  }

  std::string data_;
};

}  // namespace corvalynth::ui::test
