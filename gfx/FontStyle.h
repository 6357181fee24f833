#pragma once

#include <cstdint>

namespace corvalynth::gfx {

// A font's weight (100..1000, 400 normal, 700 bold), width (1..9, 5 normal)
// and slant, packed into one 32-bit value: weight in the low 16 bits, width in
// bits 16 to 23, slant in bits 24 to 31.
class FontStyle {
 public:
  enum Weight { kLight_Weight = 300, kNormal_Weight = 400, kBold_Weight = 700 };
  enum Width { kNormal_Width = 5 };
  enum Slant { kUpright_Slant = 0, kItalic_Slant = 1, kOblique_Slant = 2 };

  constexpr FontStyle() : FontStyle(kNormal_Weight, kNormal_Width, kUpright_Slant) {}
  constexpr FontStyle(int weight, int width, Slant slant)
      : value_(static_cast<std::uint32_t>(clamp(weight, 0, 1000)) |
               (static_cast<std::uint32_t>(clamp(width, 1, 9)) << 16) |
               (static_cast<std::uint32_t>(clamp(slant, 0, 2)) << 24)) {}

  static constexpr FontStyle Normal() { return {}; }
  static constexpr FontStyle Bold() { return {kBold_Weight, kNormal_Width, kUpright_Slant}; }
  static constexpr FontStyle Italic() { return {kNormal_Weight, kNormal_Width, kItalic_Slant}; }

  constexpr int weight() const { return static_cast<int>(value_ & 0xFFFF); }
  constexpr int width() const { return static_cast<int>((value_ >> 16) & 0xFF); }
  constexpr Slant slant() const { return static_cast<Slant>((value_ >> 24) & 0xFF); }
  constexpr std::uint32_t packed() const { return value_; }

  constexpr bool operator==(const FontStyle&) const = default;

 private:
  static constexpr int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

  std::uint32_t value_;
};

}  // namespace corvalynth::gfx
