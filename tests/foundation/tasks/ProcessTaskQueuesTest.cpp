#include "foundation/tasks/ProcessTaskQueues.h"

#include <gtest/gtest.h>

#include "foundation/tasks/TaskQueue.h"
#include "tests/foundation/tasks/FakeTask.h"
#include "tests/support/MainLoop.h"

namespace corvalynth {
namespace {

TEST(ProcessTaskQueues, ThreeIdleWorkersAndTwoAutoStartQueuesWithoutOne) {
  struct Expected {
    bool started;
    bool autoStart;
    std::int32_t idleSleepMs;
  };
  // Three workers that idle, waking every 15 ms; two auto-start queues that
  // get a worker only once something is queued.
  const Expected expected[] = {{true, false, 15}, {true, false, 15}, {true, false, 15},
                               {false, true, 1000}, {false, true, 1000}};
  createProcessTaskQueues();
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const boost::shared_ptr<TaskQueue> queue = processTaskQueue(i);
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->isStarted(), expected[i].started);
    EXPECT_EQ(queue->autoStart(), expected[i].autoStart);
    EXPECT_EQ(queue->idleSleepMs(), expected[i].idleSleepMs);
  }
  EXPECT_FALSE(processTaskQueue(5));

  // An auto-start queue gets a worker for what is queued and lets it go once
  // the task has been handed back.
  const boost::shared_ptr<TaskQueue> autoStarting = processTaskQueue(3);
  auto task = test::makeTask(TaskState::done);
  bool finished = false;
  task->finished.then(task, [&] { finished = true; });
  autoStarting->enqueue(task);
  EXPECT_TRUE(autoStarting->isStarted());
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return finished; }));
  EXPECT_FALSE(autoStarting->isStarted());
  EXPECT_FALSE(processTaskQueue(4)->isStarted());
  releaseProcessTaskQueues();
}

TEST(ProcessTaskQueues, ReplacedAndReleasedQueuesAreStopped) {
  createProcessTaskQueues();
  const boost::shared_ptr<TaskQueue> first = processTaskQueue(0);
  createProcessTaskQueues();
  EXPECT_NE(processTaskQueue(0), first);
  EXPECT_FALSE(first->isStarted());
  EXPECT_TRUE(processTaskQueue(0)->isStarted());

  const boost::shared_ptr<TaskQueue> second = processTaskQueue(1);
  releaseProcessTaskQueues();
  EXPECT_FALSE(second->isStarted());
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(processTaskQueue(i));
  releaseProcessTaskQueues();  // nothing left to release
}

}  // namespace
}  // namespace corvalynth
