/*
 * Lets tests drive GLib's default main context: pump it until a condition holds, drain what is
 * ready, or poll a step from a 10 ms timeout source when the code under test runs the loop itself.
 * LoopPoller keeps that source's id so that its destructor can detach it, and poll zeroes the id
 * when the source removes itself.
 */
#include "tests/support/MainLoop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "foundation/loop/ApplicationLoop.h"
#include "foundation/loop/MainThreadPump.h"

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
  // A non-blocking iteration returns whether anything was dispatched, so repeating it also runs
  // sources that dispatching made ready.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

LoopPoller::LoopPoller(std::function<bool()> step, std::chrono::milliseconds timeout)
    : step_(std::move(step)), deadline_(std::chrono::steady_clock::now() + timeout) {
  source_ = g_timeout_add(10, reinterpret_cast<GSourceFunc>(&LoopPoller::poll), this);
}

LoopPoller::~LoopPoller() {
  if (source_) g_source_remove(source_);
}

int LoopPoller::poll(void* self) {
  auto& poller = *static_cast<LoopPoller*>(self);
  if (std::chrono::steady_clock::now() >= poller.deadline_) {
    ADD_FAILURE() << "the loop did not get where the test waited for";
    stopApplication();
  } else if (poller.step_()) {
    return G_SOURCE_CONTINUE;
  }
  // Zeroed so that the destructor does not remove a source that GLib has already dropped.
  poller.source_ = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace corvalynth::test
