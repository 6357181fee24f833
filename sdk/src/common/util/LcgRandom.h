#pragma once

#include <cstdint>

namespace corvalynth {

// A small seeded generator with the constants of POSIX drand48.
class LcgRandom {
 public:
  explicit LcgRandom(std::uint64_t seed) : state_(seed & kMask) {}

  // A value from 0 to bound - 1; bound must be positive.
  std::int32_t nextInt(std::int32_t bound);

 private:
  static constexpr std::uint64_t kMask = (std::uint64_t{1} << 48) - 1;
  std::uint32_t nextBits();

  std::uint64_t state_;
};

}  // namespace corvalynth
