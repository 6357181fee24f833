#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvalynth::bench {

// What no unpacker of these archives can beat on this machine: every member
// inflated with zlib (raw inflate of its data, read with positional reads)
// and its CRC-32 computed, on all cores (one thread per hardware thread, each
// taking the largest member left), the output thrown away.
struct InflateFloor {
  double seconds = 0;
  std::uint64_t bytes = 0;  // inflated
  std::size_t members = 0;
};

// Throws when a member's CRC-32 differs from the archive's.
InflateFloor measureInflateFloor(const std::vector<std::string>& archives);

}  // namespace corvalynth::bench
