/*
 * Advances a 48-bit linear congruential state and hands out its top 31 bits; nextInt turns those
 * into bounded values, rejecting draws that would favour small results.
 */
#include "sdk/src/common/util/LcgRandom.h"

namespace corvalynth {

std::uint32_t LcgRandom::nextBits() {
  state_ = (state_ * 0x5DEECE66DULL + 11) & kMask;
  return static_cast<std::uint32_t>(state_ >> 17);
}

std::int32_t LcgRandom::nextInt(std::int32_t bound) {
  if ((bound & (bound - 1)) == 0) {
    return static_cast<std::int32_t>(nextBits() & static_cast<std::uint32_t>(bound - 1));
  }
  while (true) {
    auto bits = static_cast<std::int32_t>(nextBits());
    std::int32_t value = bits % bound;
    // The sum is computed with wrap-around, as the generator this mirrors does.
    auto check = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits) - static_cast<std::uint32_t>(value) +
                                           static_cast<std::uint32_t>(bound - 1));
    // A negative check means bits fell in the last, incomplete block of bound values, so another
    // draw is taken.
    if (check >= 0) return value;
  }
}

}  // namespace corvalynth
