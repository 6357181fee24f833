/*
 * Checks LcgRandom against the 48-bit linear congruential recurrence written out in the second
 * test. It also checks that results stay in [0, bound) and depend only on the low 48 bits of the
 * seed.
 */
#include "sdk/src/common/util/LcgRandom.h"

#include <gtest/gtest.h>

namespace corvalynth {
namespace {

TEST(LcgRandom, SeedZeroGivesZeroForPowerOfTwoBound) {
  LcgRandom random(0);
  EXPECT_EQ(random.nextInt(16), 0);  // state 11, 11 >> 17 == 0
}

TEST(LcgRandom, FollowsTheDrand48Sequence) {
  // State after each step: s = (s * 0x5DEECE66D + 11) mod 2^48.
  std::uint64_t state = 42;
  LcgRandom random(42);
  for (int i = 0; i < 20; ++i) {
    state = (state * 0x5DEECE66DULL + 11) & ((1ULL << 48) - 1);
    // The expected value is the 31-bit value state >> 17 cut to its low 20 bits. The local state
    // copy is stepped in lockstep with the generator each round.
    EXPECT_EQ(random.nextInt(1 << 20), static_cast<std::int32_t>((state >> 17) & ((1 << 20) - 1)));
  }
}

TEST(LcgRandom, ValuesStayBelowAnyBound) {
  LcgRandom random(0x123456789ABCDEFULL);  // only the low 48 bits are kept
  for (std::int32_t bound : {1, 3, 7, 10, 1000, 0x7FFFFFFF}) {
    for (int i = 0; i < 200; ++i) {
      auto value = random.nextInt(bound);
      EXPECT_GE(value, 0);
      EXPECT_LT(value, bound);
    }
  }
}

TEST(LcgRandom, SameSeedSameSequence) {
  // 7 and 7 + 2^48 share their low 48 bits, so both generators must produce the same ten values.
  LcgRandom a(7), b(7 + (1ULL << 48));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a.nextInt(1000), b.nextInt(1000));
}

}  // namespace
}  // namespace corvalynth
