#include "tests/support/MainLoop.h"

#include <glib.h>

namespace corvalynth::test {

bool pumpMainLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wake at least every 10 ms to look at the condition and the clock, even
    // when no source of the context becomes ready.
    GSource* tick = g_timeout_source_new(10);
    g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

void pumpMainLoopOnce() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace corvalynth::test
