#include "foundation/loop/HeartBeat.h"

#include <gtest/gtest.h>

#include <deque>

#include "tests/support/MainLoop.h"

namespace corvalynth {
namespace {

TEST(HeartBeat, BeatsOnlyWhenMoreThan300MsHavePassed) {
  // The clock readings of each step, in the order the heartbeat asks: one at
  // creation, one per tick and a second one when it beats.
  std::deque<std::int64_t> readings{1000};
  HeartBeat heart([&] {
    std::int64_t now = readings.front();
    readings.pop_front();
    return now;
  });
  int beats = 0;
  auto owner = boost::make_shared<int>(0);
  heart.beat.then(owner, [&] { ++beats; });

  struct Step {
    std::deque<std::int64_t> clock;
    int beats;
    std::int64_t lastBeatMs;
  };
  const Step steps[] = {
      {{1250}, 0, 1000},        // a tick that catches up early
      {{1300}, 0, 1000},        // exactly 300 ms is not enough
      {{1301, 1302}, 1, 1302},  // the time is read again for the new beat
      {{1602}, 1, 1302},
      {{1800, 1800}, 2, 1800},
  };
  for (const Step& step : steps) {
    readings = step.clock;
    heart.timer.fired.emit(heart.timer);
    EXPECT_TRUE(readings.empty());
    EXPECT_EQ(beats, step.beats);
    EXPECT_EQ(heart.lastBeatMs(), step.lastBeatMs);
  }
}

TEST(HeartBeat, ATickWithoutListenersStopsTheTimerAndAListenerStartsItAgain) {
  std::int64_t now = 1000;
  HeartBeat heart([&] { return now; });
  ASSERT_TRUE(heart.timer.isScheduled());
  heart.timer.fired.emit(heart.timer);
  EXPECT_FALSE(heart.timer.isScheduled());  // an idle program does not wake up for it

  int beats = 0;
  auto owner = boost::make_shared<int>(0);
  heart.beat.then(owner, [&] { ++beats; });
  EXPECT_TRUE(heart.timer.isScheduled());
  now = 1301;
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return beats == 1; }));

  owner.reset();  // the listener gone: the next tick stops the timer again
  heart.timer.fired.emit(heart.timer);
  EXPECT_FALSE(heart.timer.isScheduled());
  EXPECT_EQ(beats, 1);
}

TEST(HeartBeat, ProcessWideHeartBeatRunsOnTheMainLoop) {
  std::int64_t now = 1000;
  createHeartBeat([&] { return now; });
  ASSERT_NE(heartBeat(), nullptr);
  EXPECT_TRUE(heartBeat()->timer.isScheduled());
  int beats = 0;
  auto owner = boost::make_shared<int>(0);
  heartBeat()->beat.then(owner, [&] { ++beats; });
  test::pumpMainLoopOnce();
  EXPECT_EQ(beats, 0);  // none at creation
  now = 1301;
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return beats == 1; }));
  EXPECT_EQ(heartBeat()->lastBeatMs(), 1301);

  createHeartBeat();  // a fresh one in its place
  EXPECT_NE(heartBeat(), nullptr);
  destroyHeartBeat();
  EXPECT_EQ(heartBeat(), nullptr);
  destroyHeartBeat();
}

}  // namespace
}  // namespace corvalynth
