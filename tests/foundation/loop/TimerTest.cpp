/*
 * Tests Timer on the GLib main loop. start schedules repeating or one-shot firings of its fired
 * event and never calls handlers inside start; stop and a new start drop the schedule. Handlers
 * may restart or destroy their timer, a handler that throws is logged while the timer goes on, and
 * firings come from the thread-default main context of the thread that started the timer. pumpFor
 * bounds each wait by running the loop until a probe timer of the given length has fired.
 */
#include "foundation/loop/Timer.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "foundation/logging/Logging.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

using namespace std::chrono_literals;
using test::pumpMainLoopUntil;

// A fresh shared int serves as the owner that each test passes when it connects a handler.
EventOwner makeOwner() {
  return boost::make_shared<int>(0);
}

// Runs the main loop until a one-shot timer of `ms` has fired; every timer
// due before it has had its turn by then.
void pumpFor(std::int32_t ms) {
  Timer probe;
  bool done = false;
  auto owner = makeOwner();
  probe.fired.then(owner, [&] { done = true; });
  probe.start(ms, false);
  ASSERT_TRUE(pumpMainLoopUntil([&] { return done; }));
}

TEST(Timer, RepeatingTimerFiresWithItsIntervalUntilStopped) {
  Timer timer;
  int count = 0;
  auto owner = makeOwner();
  timer.fired.connect(owner, [&](Timer& fired) {
    EXPECT_EQ(&fired, &timer);
    ++count;
  });
  const auto started = std::chrono::steady_clock::now();
  timer.start(20, true);
  EXPECT_EQ(count, 0);  // never inside start
  ASSERT_TRUE(pumpMainLoopUntil([&] { return count >= 3; }));
  // Three firings 20 ms apart need at least 60 ms from the start.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 60ms);
  EXPECT_TRUE(timer.isScheduled());

  timer.stop();
  EXPECT_FALSE(timer.isScheduled());
  const int seen = count;
  // A 100 ms pass would show any firing left over after stop.
  pumpFor(100);
  EXPECT_EQ(count, seen);
  timer.stop();  // twice is fine
}

TEST(Timer, OneShotFiresOnceAndStaysHeldUntilStopped) {
  Timer timer;
  int count = 0;
  auto owner = makeOwner();
  timer.fired.then(owner, [&] { ++count; });
  timer.start(0, false);
  EXPECT_EQ(count, 0);
  ASSERT_TRUE(pumpMainLoopUntil([&] { return count == 1; }));
  pumpFor(100);
  EXPECT_EQ(count, 1);
  // A one-shot timer that has fired still reports isScheduled until it is stopped.
  EXPECT_TRUE(timer.isScheduled());
  timer.stop();
  EXPECT_FALSE(timer.isScheduled());
}

TEST(Timer, StopOrDestructionOfAnIdleTimerDoesNothing) {
  Timer timer;
  timer.stop();
  EXPECT_FALSE(timer.isScheduled());
}

TEST(Timer, RestartDropsTheOldSchedule) {
  Timer timer;
  int count = 0;
  auto owner = makeOwner();
  timer.fired.then(owner, [&] { ++count; });
  timer.start(10, true);
  // The second start replaces the 10 ms schedule; a 60-second interval cannot fire within the 100
  // ms pump.
  timer.start(60'000, true);
  pumpFor(100);
  EXPECT_EQ(count, 0);
}

TEST(Timer, OneShotRestartedFromItsHandlerFiresAgain) {
  Timer timer;
  int count = 0;
  auto owner = makeOwner();
  timer.fired.connect(owner, [&](Timer& fired) {
    // Restarting inside the handler schedules the one-shot timer again; after the third firing it
    // is no longer restarted, and the later pump shows no further firings.
    if (++count < 3) fired.start(5, false);
  });
  timer.start(5, false);
  ASSERT_TRUE(pumpMainLoopUntil([&] { return count == 3; }));
  pumpFor(50);
  EXPECT_EQ(count, 3);
}

TEST(Timer, HandlerExceptionIsLoggedAndTheTimerGoesOn) {
  test::TempRoot root;
  Timer timer;
  int count = 0;
  auto owner = makeOwner();
  timer.fired.then(owner, [&] {
    // Only the first firing throws; reaching a second firing shows that the repeating schedule
    // survived.
    if (++count == 1) throw std::runtime_error("tick failed");
  });
  timer.start(10, true);
  ASSERT_TRUE(pumpMainLoopUntil([&] { return count >= 2; }));
  EXPECT_NE(readLogFile().find(L":WARN] Exception caught: tick failed\n"), std::wstring::npos);
}

TEST(Timer, DestroyedFromItsOwnHandler) {
  for (bool repeat : {true, false}) {
    auto timer = std::make_unique<Timer>();
    bool laterCalled = false;
    auto first = makeOwner();
    auto later = makeOwner();
    // The first handler destroys the timer during a firing; the later handler must then not run,
    // for both a repeating and a one-shot timer.
    timer->fired.then(first, [&] { timer.reset(); });
    timer->fired.then(later, [&] { laterCalled = true; });
    timer->start(5, repeat);
    ASSERT_TRUE(pumpMainLoopUntil([&] { return !timer; }));
    pumpFor(50);
    EXPECT_FALSE(laterCalled) << "repeat " << repeat;
  }
}

TEST(Timer, FiresFromTheMainContextOfTheThreadThatStartedIt) {
  std::thread::id firedOn;
  std::thread worker([&] {
    // The worker makes its own context the thread default before creating the timer, then iterates
    // only that context until the handler has run.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    {
      Timer timer;
      bool fired = false;
      auto owner = makeOwner();
      timer.fired.then(owner, [&] {
        fired = true;
        firedOn = std::this_thread::get_id();
      });
      timer.start(5, false);
      while (!fired) g_main_context_iteration(context, TRUE);
    }
    // The context is popped and released only after the block, so the timer is destroyed before
    // its context.
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  const std::thread::id workerId = worker.get_id();
  worker.join();
  EXPECT_EQ(firedOn, workerId);
}

}  // namespace
}  // namespace corvalynth
