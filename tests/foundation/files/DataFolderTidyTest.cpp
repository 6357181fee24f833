// The start's tidying runs on its own thread; whoever waits for it goes on
// only once it has ended, and a second tidying begins after the first.
#include "foundation/files/DataFolderTidy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace corvalynth {
namespace {

using namespace std::chrono_literals;

TEST(DataFolderTidy, WaitersGoOnOnlyOnceTheTidyingHasEnded) {
  awaitDataFolderTidy();  // none begun yet, or an earlier one: returns
  std::atomic<int> ended{0};
  std::atomic<bool> onCaller{false};
  const auto caller = std::this_thread::get_id();
  startDataFolderTidy([&] {
    onCaller = std::this_thread::get_id() == caller;
    std::this_thread::sleep_for(50ms);
    ended = 1;
  });
  startDataFolderTidy([&] { ended = ended == 1 ? 2 : -1; });
  awaitDataFolderTidy();
  EXPECT_EQ(ended, 2);
  EXPECT_FALSE(onCaller);
}

}  // namespace
}  // namespace corvalynth
