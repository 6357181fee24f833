#pragma once

#include <algorithm>
#include <cstdint>

namespace corvalynth::gfx {

// A colour as a 32-bit ARGB word: alpha in the top byte, then red, green and
// blue. Not premultiplied.
using Color = std::uint32_t;

inline constexpr Color kColorTransparent = 0x00000000;
inline constexpr Color kColorBlack = 0xFF000000;
inline constexpr Color kColorWhite = 0xFFFFFFFF;

constexpr Color ColorSetARGB(unsigned a, unsigned r, unsigned g, unsigned b) {
  return ((a & 0xFFu) << 24) | ((r & 0xFFu) << 16) | ((g & 0xFFu) << 8) | (b & 0xFFu);
}
constexpr unsigned ColorGetA(Color c) { return (c >> 24) & 0xFF; }
constexpr unsigned ColorGetR(Color c) { return (c >> 16) & 0xFF; }
constexpr unsigned ColorGetG(Color c) { return (c >> 8) & 0xFF; }
constexpr unsigned ColorGetB(Color c) { return c & 0xFF; }
constexpr Color ColorSetA(Color c, unsigned a) { return (c & 0x00FFFFFF) | ((a & 0xFFu) << 24); }

// A colour premultiplied by its alpha, in the same byte layout: the pixel
// format of bitmaps, surfaces and images.
using PMColor = std::uint32_t;

constexpr unsigned mulDiv255Round(unsigned value, unsigned alpha) {
  return (value * alpha + 127) / 255;
}

constexpr PMColor PremultiplyColor(Color c) {
  const unsigned a = ColorGetA(c);
  return ColorSetARGB(a, mulDiv255Round(ColorGetR(c), a), mulDiv255Round(ColorGetG(c), a),
                      mulDiv255Round(ColorGetB(c), a));
}

// The inverse of PremultiplyColor, rounded so that premultiplying the result
// gives the same pixel again. A transparent pixel gives transparent black.
constexpr Color UnpremultiplyColor(PMColor p) {
  const unsigned a = ColorGetA(p);
  if (a == 0) return 0;
  auto channel = [a](unsigned v) { return std::min(255u, (v * 255 + a / 2) / a); };
  return ColorSetARGB(a, channel(ColorGetR(p)), channel(ColorGetG(p)), channel(ColorGetB(p)));
}

}  // namespace corvalynth::gfx
