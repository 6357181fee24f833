#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvalynth::bench {

// What no unpacker of these archives can beat on this machine: every member
// inflated by the fastest decompressor here and its CRC-32 computed, on all
// cores (one thread per hardware thread, each taking the largest member
// left), the output thrown away. A member within the program's whole-member
// limit is read whole with positional reads and inflated in one call by
// libdeflate; a larger one is streamed through zlib.
struct InflateFloor {
  double seconds = 0;
  std::uint64_t bytes = 0;  // inflated
  std::size_t members = 0;
};

// Throws when a member's CRC-32 differs from the archive's.
InflateFloor measureInflateFloor(const std::vector<std::string>& archives);

}  // namespace corvalynth::bench
