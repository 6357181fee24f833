#include "tests/support/MainLoop.h"

#include <glib.h>

#include "foundation/MainThreadPump.h"

namespace corvalynth::test {

bool pumpMainLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wake at least every 10 ms to look at the condition and the clock, even
    // when no source of the context becomes ready.
    pumpMainThread(std::chrono::milliseconds(10));
  }
  return true;
}

void pumpMainLoopOnce() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace corvalynth::test
