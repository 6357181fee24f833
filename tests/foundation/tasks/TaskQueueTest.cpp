/*
 * Checks TaskQueue. One worker thread runs enqueued tasks one step at a time in order, and a task
 * that returns running is stepped again before the next one starts. Finished events reach the main
 * thread through the main loop. The tests cover abort on failure, waking an idle worker,
 * auto-start queues ending their worker, stop with and without clearing, stop from the worker
 * itself, and releasing or destroying the queue while deliveries are pending. Deliveries records
 * each event's task, state and thread, and waitWithoutPumping waits for the worker while holding
 * deliveries back.
 */
#include "foundation/tasks/TaskQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/foundation/tasks/FakeTask.h"
#include "tests/support/MainLoop.h"
#include "tests/support/WakeUps.h"

namespace corvalynth {
namespace {

using test::FakeTask;
using test::makeFailingTask;
using test::makeTask;
using test::pumpMainLoopOnce;
using test::pumpMainLoopUntil;

// Long enough that a test passes only when enqueue, stop or the delivery cut
// the worker's idle sleep short.
constexpr std::int32_t kLongIdleSleepMs = 600000;

// Records the finished events of tasks, on the thread that fires them.
struct Deliveries {
  struct Entry {
    // Used only to compare identity with a watched task. It is never dereferenced.
    Task* task;
    TaskState state;
    std::thread::id thread;
  };
  std::vector<Entry> entries;
  boost::shared_ptr<int> owner = boost::make_shared<int>(0);

  void watch(const boost::shared_ptr<FakeTask>& task) {
    // The state is copied at event time because a later cancel could change it.
    task->finished.connect(owner, [this](Task& t) { entries.push_back({&t, t.state(), std::this_thread::get_id()}); });
  }
  // A linear search by task address.
  bool has(const boost::shared_ptr<FakeTask>& task) const {
    for (const Entry& e : entries) {
      if (e.task == task.get()) return true;
    }
    return false;
  }
};

// Waits without running the main loop, for a worker to get somewhere.
bool waitWithoutPumping(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + test::eventWaitLimit();
  // Yields instead of pumping, so no finished event is delivered during the wait. It gives up at
  // the shared event limit.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    boost::this_thread::yield();
  }
  return true;
}

// Counts the exits of the threads that ran such a task's first step.
boost::shared_ptr<FakeTask> makeThreadExitCountingTask(std::atomic<int>& exits) {
  return makeTask([&exits](FakeTask&, int) {
    // Registered on the thread running the step, so exits counts the worker threads that end.
    boost::this_thread::at_thread_exit([&exits] { ++exits; });
    return TaskState::done;
  });
}

TEST(TaskQueue, RunsTasksOneAtATimeInOrderAndDeliversThemOnTheMainThread) {
  TaskQueue queue(false, kLongIdleSleepMs);
  std::vector<int> steps;  // written by the worker only
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  // Builds a step body that flags any overlap through the running counter. It returns running
  // while the step number is below moreSteps. With moreSteps 5, steps 0 to 4 return running and
  // step 5 returns done, which makes six entries.
  auto stepOf = [&](int index, int moreSteps) {
    return [&, index, moreSteps](FakeTask&, int step) {
      if (running.fetch_add(1) != 0) overlapped = true;
      steps.push_back(index);
      std::this_thread::yield();
      --running;
      return step < moreSteps ? TaskState::running : TaskState::done;
    };
  };
  // The first returns "running" five times: six steps, with no idle sleep between them.
  std::vector<boost::shared_ptr<FakeTask>> tasks{makeTask(stepOf(0, 5)), makeTask(stepOf(1, 0)),
                                                 makeTask(stepOf(2, 0))};
  Deliveries deliveries;
  for (const auto& task : tasks) {
    deliveries.watch(task);
    queue.enqueue(task);
  }
  // One pump with the queue never started: nothing may run.
  pumpMainLoopOnce();
  EXPECT_EQ(tasks[0]->runs, 0);  // not started, no auto-start: the tasks wait

  queue.start();
  ASSERT_TRUE(pumpMainLoopUntil([&] { return deliveries.entries.size() == 3; }));
  // All six steps of the first task come before either of the others.
  EXPECT_EQ(steps, (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 2}));
  EXPECT_FALSE(overlapped);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(deliveries.entries[i].task, tasks[i].get());
    EXPECT_EQ(deliveries.entries[i].state, TaskState::done);
    // Every event arrives on the test thread, which is the one pumping the main loop.
    EXPECT_EQ(deliveries.entries[i].thread, std::this_thread::get_id());
  }
}

TEST(TaskQueue, AbortOnFailureCancelsTheTasksQueuedBehind) {
  struct Case {
    bool abortOnFailure;
    std::vector<TaskState> states;
    std::vector<int> runs;
  };
  // With abort on failure the two tasks behind are cancelled unrun. Without it they run and finish
  // done.
  const std::vector<Case> cases{
      {true, {TaskState::failed, TaskState::cancelled, TaskState::cancelled}, {1, 0, 0}},
      {false, {TaskState::failed, TaskState::done, TaskState::done}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.abortOnFailure);
    TaskQueue queue(false, kLongIdleSleepMs);
    queue.setAbortOnFailure(c.abortOnFailure);
    std::vector<boost::shared_ptr<FakeTask>> tasks{makeFailingTask(L"Could not fetch X."), makeTask(TaskState::done),
                                                   makeTask(TaskState::done)};
    Deliveries deliveries;
    for (const auto& task : tasks) {
      deliveries.watch(task);
      queue.enqueue(task);
    }
    queue.start();
    ASSERT_TRUE(pumpMainLoopUntil([&] { return deliveries.entries.size() == 3; }));
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(deliveries.entries[i].task, tasks[i].get());
      EXPECT_EQ(deliveries.entries[i].state, c.states[i]);
      EXPECT_EQ(tasks[i]->runs, c.runs[i]);
    }
    // The failing task's own error is kept after delivery.
    EXPECT_EQ(tasks[0]->error().value(L"Message"), L"Could not fetch X.");
  }
}

TEST(TaskQueue, EnqueueWakesAnIdleWorkerAtOnce) {
  TaskQueue queue(false, kLongIdleSleepMs);
  queue.start();
  Deliveries deliveries;
  for (int i = 0; i < 2; ++i) {
    auto task = makeTask(TaskState::done);
    deliveries.watch(task);
    // Enqueued from another thread and joined before pumping. Against a 600000 ms idle sleep,
    // delivery within the wait limit means enqueue woke the worker.
    boost::thread([&] { queue.enqueue(task); }).join();
    ASSERT_TRUE(pumpMainLoopUntil([&] { return deliveries.has(task); }));
  }
}

TEST(TaskQueue, AnIdleWorkerSleepsWithoutWakingUpUntilWorkArrives) {
  // A short idle sleep, like the 15 ms of the process-wide queues.
  TaskQueue queue(false, 5);
  queue.start();
  Deliveries deliveries;
  auto first = makeTask(TaskState::done);
  deliveries.watch(first);
  queue.enqueue(first);
  ASSERT_TRUE(pumpMainLoopUntil([&] { return deliveries.has(first); }));
  // Waking every 5 ms would make some 60 switches here.
  if (test::kWakeUpsCountable) {
    // Fewer than six wake-ups in 300 ms. This is checked only where wake-ups can be counted.
    EXPECT_LT(test::wakeUpsWhileSleeping(std::chrono::milliseconds(300)), 6);
  }
  auto second = makeTask(TaskState::done);
  deliveries.watch(second);
  queue.enqueue(second);
  // Work arriving after the long quiet spell must still wake the worker.
  EXPECT_TRUE(pumpMainLoopUntil([&] { return deliveries.has(second); }));
}

TEST(TaskQueue, IdleAutoStartQueueEndsItsWorkerAndTheNextEnqueueStartsAnother) {
  TaskQueue queue(true, kLongIdleSleepMs);
  std::atomic<int> exits{0};
  Deliveries deliveries;
  for (int round = 1; round <= 2; ++round) {
    auto task = makeThreadExitCountingTask(exits);
    deliveries.watch(task);
    queue.enqueue(task);
    // Each round needs one more worker exit. The auto-start worker ends once the queue is empty,
    // and the next enqueue starts a new thread.
    ASSERT_TRUE(pumpMainLoopUntil([&] { return deliveries.has(task) && exits == round; })) << "round " << round;
  }
}

TEST(TaskQueue, StopCancelsQueuedTasksAndClearDropsThem) {
  for (bool clear : {true, false}) {
    SCOPED_TRACE(clear);
    TaskQueue queue(false, kLongIdleSleepMs);
    auto first = makeTask(TaskState::done);
    auto second = makeTask(TaskState::done);
    auto later = makeTask(TaskState::done);
    Deliveries deliveries;
    for (const auto& task : {first, second, later}) deliveries.watch(task);
    queue.enqueue(first);
    queue.enqueue(second);
    // Stopped before ever starting, so neither task runs. With clear they are dropped unannounced;
    // without it they are delivered as cancelled once the queue starts again.
    queue.stop(clear);
    queue.start();
    queue.enqueue(later);
    ASSERT_TRUE(pumpMainLoopUntil([&] { return deliveries.has(later); }));
    EXPECT_EQ(first->runs + second->runs, 0);
    if (clear) {
      // Only the task enqueued after the restart is delivered.
      EXPECT_EQ(deliveries.entries.size(), 1u);
    } else {
      ASSERT_EQ(deliveries.entries.size(), 3u);
      EXPECT_EQ(deliveries.entries[0].task, first.get());
      EXPECT_EQ(deliveries.entries[0].state, TaskState::cancelled);
      EXPECT_EQ(deliveries.entries[1].state, TaskState::cancelled);
      EXPECT_EQ(deliveries.entries[2].state, TaskState::done);
    }
  }
}

TEST(TaskQueue, StopWaitsForTheRunningStep) {
  TaskQueue queue(false, kLongIdleSleepMs);
  std::atomic<bool> entered{false};
  std::atomic<bool> returned{false};
  auto task = makeTask([&](FakeTask& self, int) {
    entered = true;
    while (!self.isCancelled()) boost::this_thread::yield();  // stop cancels before it waits
    returned = true;
    return TaskState::running;
  });
  Deliveries deliveries;
  deliveries.watch(task);
  queue.enqueue(task);
  queue.start();
  ASSERT_TRUE(waitWithoutPumping([&] { return entered.load(); }));
  // stop returns only after the running step has returned, so returned is already true on the next
  // line.
  queue.stop(false);
  EXPECT_TRUE(returned);
  // The step returned running, but the state is cancelled.
  EXPECT_EQ(task->state(), TaskState::cancelled);

  queue.start();
  ASSERT_TRUE(pumpMainLoopUntil([&] { return deliveries.has(task); }));
  // After the restart the cancelled task is only delivered, not stepped again.
  EXPECT_EQ(task->runs, 1);
}

TEST(TaskQueue, DestroyingTheQueueDropsItsPendingDelivery) {
  auto queue = std::make_unique<TaskQueue>(false, kLongIdleSleepMs);
  std::atomic<bool> secondStarted{false};
  auto first = makeTask(TaskState::done);
  auto second = makeTask([&](FakeTask&, int) {
    secondStarted = true;  // so the first has been handed over
    return TaskState::done;
  });
  Deliveries deliveries;
  deliveries.watch(first);
  deliveries.watch(second);
  queue->enqueue(first);
  queue->enqueue(second);
  queue->start();
  // Waits without pumping, so the first task's delivery is still pending when the queue is
  // destroyed.
  ASSERT_TRUE(waitWithoutPumping([&] { return secondStarted.load(); }));
  queue.reset();
  pumpMainLoopOnce();
  // Destroying the queue dropped the pending delivery, so a later pump fires nothing.
  EXPECT_TRUE(deliveries.entries.empty());
}

TEST(TaskQueue, QueueReleasedByItsOwnTaskEndsQuietly) {
  auto queue = boost::make_shared<TaskQueue>(false, kLongIdleSleepMs);
  std::atomic<int> exits{0};
  std::atomic<bool> othersReleased{false};
  // Once the test's own pointer is reset, this copy is the last reference, and it is released from
  // inside the task on the worker.
  boost::shared_ptr<TaskQueue> held = queue;
  auto releasing = makeTask([&](FakeTask&, int) {
    boost::this_thread::at_thread_exit([&exits] { ++exits; });
    while (!othersReleased) boost::this_thread::yield();
    held.reset();  // the last reference: the queue goes on its own worker
    return TaskState::done;
  });
  auto behind = makeTask(TaskState::done);
  Deliveries deliveries;
  deliveries.watch(releasing);
  deliveries.watch(behind);
  queue->enqueue(releasing);
  queue->enqueue(behind);
  queue->start();
  // Drops the test's reference before the task may go on, so the task's reset is the one that
  // destroys the queue.
  queue.reset();
  othersReleased = true;
  // The worker thread that ran the releasing task ends exactly once.
  ASSERT_TRUE(pumpMainLoopUntil([&] { return exits == 1; }));
  pumpMainLoopOnce();
  EXPECT_TRUE(deliveries.entries.empty());
  EXPECT_EQ(behind->runs, 0);
  // The task behind is cancelled, never run, and its cancellation is not delivered.
  EXPECT_TRUE(behind->isCancelled());
}

TEST(TaskQueue, StopOnItsOwnWorkerFailsTheTaskInsteadOfWaitingForItself) {
  TaskQueue queue(false, kLongIdleSleepMs);
  std::atomic<int> exits{0};
  auto stopping = makeTask([&](FakeTask&, int) {
    boost::this_thread::at_thread_exit([&exits] { ++exits; });
    // Called on the queue's own worker, stop cannot wait for that thread to end. The task fails
    // with the error checked below, and the worker exits.
    queue.stop(false);
    return TaskState::done;
  });
  Deliveries deliveries;
  deliveries.watch(stopping);
  queue.enqueue(stopping);
  queue.start();
  ASSERT_TRUE(pumpMainLoopUntil([&] { return exits == 1; }));  // the worker left
  // Nothing is delivered until the queue is started again.
  EXPECT_FALSE(deliveries.has(stopping));

  queue.start();
  ASSERT_TRUE(pumpMainLoopUntil([&] { return deliveries.has(stopping); }));
  EXPECT_EQ(stopping->error().value(L"Message"), L"Unexpected error.");
  EXPECT_NE(stopping->error().value(L"Error").find(L"joining itself"), std::wstring::npos);
  // stop cancelled the task before its failure was recorded, so the delivered state is cancelled.
  EXPECT_EQ(deliveries.entries[0].state, TaskState::cancelled);  // stop cancelled it first
}

TEST(TaskQueueStress, ThreadsEnqueueingThousandsOfTasks) {
  constexpr int kProducers = 4;
  constexpr int kTasksEach = 2500;
  constexpr int kBurst = 100;
  // Auto-start with a long idle sleep: the worker ends whenever a delivery
  // finds the queue empty and is started again by the next enqueue. After each
  // burst the producers wait until everything is delivered, so the queue runs
  // empty and they race to start it again.
  TaskQueue queue(true, kLongIdleSleepMs);
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  // Only the worker writes it, one task at a time, so a plain int is enough. The overlap flag
  // checks that assumption.
  int executed = 0;  // worker only
  std::vector<std::vector<int>> deliveredSeq(kProducers);
  std::vector<int> deliveredOrder;  // the execution numbers, in delivery order
  std::atomic<int> deliveredCount{0};
  std::atomic<int> producersDone{0};
  auto owner = boost::make_shared<int>(0);

  auto produce = [&](int producer) {
    for (int i = 0; i < kTasksEach; ++i) {
      // Shared between the step, which writes it, and the handler, which reads it at delivery.
      auto executionNumber = boost::make_shared<int>(-1);
      auto task = makeTask([&, executionNumber](FakeTask&, int) {
        if (running.fetch_add(1) != 0) overlapped = true;
        *executionNumber = executed++;
        --running;
        return TaskState::done;
      });
      // Subscribed before the task is shared; the main thread fires it.
      task->finished.connect(owner, [&, producer, i, executionNumber](Task&) {
        deliveredSeq[producer].push_back(i);
        deliveredOrder.push_back(*executionNumber);
        ++deliveredCount;
      });
      queue.enqueue(task);
      // After every hundredth task, each producer waits until all producers' tasks up to this
      // burst are delivered. At i = 99 that is 400. The queue then runs empty, and the producers
      // race to restart it.
      if (i % kBurst == kBurst - 1) {
        while (deliveredCount < (i + 1) * kProducers) boost::this_thread::yield();
      }
    }
    ++producersDone;
  };
  std::vector<boost::thread> producers;
  for (int p = 0; p < kProducers; ++p) producers.emplace_back(produce, p);

  const bool finished = pumpMainLoopUntil(
      [&] {
        // Finishes only when all four producers are done and all 10000 tasks are delivered.
        return producersDone == kProducers && static_cast<int>(deliveredOrder.size()) == kProducers * kTasksEach;
      });
  // Joined before the assertion, so no producer outlives the locals it uses.
  for (auto& producer : producers) producer.join();
  ASSERT_TRUE(finished) << deliveredOrder.size() << " delivered";
  EXPECT_FALSE(overlapped);
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(static_cast<int>(deliveredSeq[p].size()), kTasksEach);
    // Each producer's tasks arrive in the order it enqueued them.
    for (int i = 0; i < kTasksEach; ++i) ASSERT_EQ(deliveredSeq[p][i], i);
  }
  // Delivery order matches execution order with no gaps, 0 through 9999.
  for (int n = 0; n < kProducers * kTasksEach; ++n) ASSERT_EQ(deliveredOrder[n], n);
}

}  // namespace
}  // namespace corvalynth
