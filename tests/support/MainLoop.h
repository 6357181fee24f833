#pragma once

#include <chrono>
#include <functional>

#include "tests/support/CaseTimeLimit.h"

namespace corvalynth::test {

// Iterates GLib's default main context (the program's main thread loop) until
// the condition holds or the time bound passes; returns the condition's value.
bool pumpMainLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = eventWaitLimit());

// Dispatches whatever is ready on the default main context, without waiting.
void pumpMainLoopOnce();

// For code that runs the application loop itself: asks `step` every 10 ms
// from that loop until it answers false. Past the time bound the test fails
// and the application loop is stopped. The polling ends with the object.
class LoopPoller {
 public:
  explicit LoopPoller(std::function<bool()> step, std::chrono::milliseconds timeout = eventWaitLimit());
  ~LoopPoller();
  LoopPoller(const LoopPoller&) = delete;
  LoopPoller& operator=(const LoopPoller&) = delete;

 private:
  static int poll(void* self);

  std::function<bool()> step_;
  std::chrono::steady_clock::time_point deadline_;
  unsigned source_ = 0;
};

}  // namespace corvalynth::test
