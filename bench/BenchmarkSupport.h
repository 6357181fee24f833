/*
 * Timing helpers for the benchmarks: durations in seconds, and a median.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace corvalynth::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Sorts its own copy of the values; an even count averages the two middle ones, so {4,1,3,2} gives
// 2.5.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace corvalynth::bench
