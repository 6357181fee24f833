/*
 * Tests that isMainThread is true only on the process's first thread, and that
 * CORVALYNTH_ASSERT_MAIN_THREAD in debug builds stops a function called on another thread with a
 * message naming that function.
 */
#include "foundation/loop/MainThread.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvalynth {
namespace {

void entryPoint() {
  CORVALYNTH_ASSERT_MAIN_THREAD();
}

TEST(MainThread, OnlyTheProcesssFirstThreadIsTheMainThread) {
  EXPECT_TRUE(isMainThread());
  entryPoint();
  bool onWorker = true;
  std::thread([&] { onWorker = isMainThread(); }).join();
  EXPECT_FALSE(onWorker);
}

#ifndef NDEBUG
TEST(MainThreadDeathTest, DebugBuildsStopAnEntryPointCalledOffTheMainThread) {
  testing::GTEST_FLAG(death_test_style) = "threadsafe";
  EXPECT_DEATH(std::thread(entryPoint).join(), "Called off the main thread: entryPoint");
}
#endif

}  // namespace
}  // namespace corvalynth
