#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/CaseTimeLimit.h"

namespace corvalynth::test {

// Asks `condition` every `interval` until it holds (true) or `limit` has
// passed (false); for waits on other processes and files, where there is
// nothing to be woken by.
inline bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = eventWaitLimit(),
                      std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace corvalynth::test
