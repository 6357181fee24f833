/*
 * Tests ThreadCallback, whose trigger may be called from any thread and whose event fires later,
 * on the main loop. Triggers made before a firing merge into one, and a trigger made while the
 * handlers run brings one more firing. Destroying the callback drops a posted firing, and a
 * handler that throws is logged and ends only the rest of that firing. Main-loop passes come from
 * test::pumpMainLoopOnce and pumpMainLoopUntil.
 */
#include "foundation/loop/ThreadCallback.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>
#include <memory>
#include <stdexcept>
#include <thread>

#include "foundation/logging/Logging.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

using test::pumpMainLoopOnce;
using test::pumpMainLoopUntil;

TEST(ThreadCallback, TriggersFromAWorkerCoalesceIntoOneFiringOnTheMainThread) {
  ThreadCallback callback;
  // other shows that firing one callback leaves another one alone.
  ThreadCallback other;
  int fired = 0;
  int otherFired = 0;
  std::thread::id firedOn;
  auto owner = boost::make_shared<int>(0);
  callback.event->then(owner, [&] {
    ++fired;
    firedOn = std::this_thread::get_id();
  });
  other.event->then(owner, [&] { ++otherFired; });

  boost::thread worker([&] {
    for (int i = 0; i < 1000; ++i) callback.trigger();
  });
  worker.join();
  // Nothing fires before the main loop runs, even though the worker has finished all its triggers.
  EXPECT_EQ(fired, 0);
  ASSERT_TRUE(pumpMainLoopUntil([&] { return fired > 0; }));
  // One more pass shows that the 1000 triggers queued no second firing.
  pumpMainLoopOnce();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(firedOn, std::this_thread::get_id());
  EXPECT_EQ(otherFired, 0);

  // A trigger on the main thread fires on a later pass, never inside trigger.
  callback.trigger();
  EXPECT_EQ(fired, 1);
  ASSERT_TRUE(pumpMainLoopUntil([&] { return fired == 2; }));
}

TEST(ThreadCallback, TriggerDuringAFiringFiresOnceMore) {
  ThreadCallback callback;
  int fired = 0;
  auto owner = boost::make_shared<int>(0);
  callback.event->then(owner, [&] {
    // On the first firing a worker triggers while the handler is still running; the join ensures
    // the trigger happens before the handler returns, so exactly one more firing must follow.
    if (++fired == 1) boost::thread([&] { callback.trigger(); }).join();
  });
  callback.trigger();
  ASSERT_TRUE(pumpMainLoopUntil([&] { return fired == 2; }));
  pumpMainLoopOnce();
  EXPECT_EQ(fired, 2);
}

TEST(ThreadCallback, DestroyedWithACallPostedFiresNothing) {
  auto callback = std::make_unique<ThreadCallback>();
  int fired = 0;
  auto owner = boost::make_shared<int>(0);  // outlives the callback
  callback->event->then(owner, [&] { ++fired; });
  // The worker's trigger posts a call before the callback is destroyed.
  boost::thread([&] { callback->trigger(); }).join();
  callback.reset();
  pumpMainLoopOnce();
  EXPECT_EQ(fired, 0);
}

TEST(ThreadCallback, HandlerExceptionIsLoggedAndEndsOnlyThatFiring) {
  test::TempRoot root;
  ThreadCallback callback;
  int thrown = 0;
  int later = 0;
  auto owner = boost::make_shared<int>(0);
  callback.event->then(owner, [&] {
    ++thrown;
    throw std::runtime_error("handler broke");
  });
  callback.event->then(owner, [&] { ++later; });

  callback.trigger();
  ASSERT_TRUE(pumpMainLoopUntil([&] { return thrown == 1; }));
  // The second handler does not run in the firing where the first one threw.
  EXPECT_EQ(later, 0);
  EXPECT_NE(readLogFile().find(L":WARN] Exception caught: handler broke\n"), std::wstring::npos);

  callback.trigger();  // pending was cleared before the handler threw
  ASSERT_TRUE(pumpMainLoopUntil([&] { return thrown == 2; }));
}

}  // namespace
}  // namespace corvalynth
