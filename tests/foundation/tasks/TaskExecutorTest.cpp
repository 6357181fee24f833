/*
 * Tests the two task executors. BackgroundTaskExecutor tracks submitted tasks, runs them on a
 * queue, and reports failures to an ErrorHandler after the submitter's finished handlers.
 * ImmediateTaskExecutor runs a task to its end on the calling thread before submit returns.
 * Reports records every error event, and makeHeldTask keeps a worker busy so progress and stop can
 * be seen mid-run. The background tests pump the main loop, since finished events arrive there.
 */
#include "foundation/tasks/TaskExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/foundation/tasks/FakeTask.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

using test::FakeTask;
using test::makeFailingTask;
using test::makeTask;
using test::pumpMainLoopUntil;

// An error handler whose reports the test can read.
struct Reports {
  test::TempRoot root;  // reports are logged
  boost::shared_ptr<ErrorHandler> handler = boost::make_shared<ErrorHandler>();
  std::vector<std::pair<Severity, std::wstring>> seen;
  // Optional. When set, each report is appended after whatever other handlers wrote, so a test can
  // check the order of the two.
  std::vector<std::string>* sequence = nullptr;

  Reports() {
    // The handler is passed as the owner of its own connection.
    handler->errorEvent.connect(handler, [this](Severity severity, const Error& error) {
      seen.emplace_back(severity, error.value(L"Message"));
      if (sequence) sequence->push_back("report");
    });
  }
};

// A task that runs until `release` is set, with the given progress meanwhile.
boost::shared_ptr<FakeTask> makeHeldTask(std::atomic<bool>& entered, std::atomic<bool>& release, float progress,
                                         TaskState result) {
  // entered and release are captured by reference, so the caller's atomics must outlive the task's
  // run. The loop below also ends on cancellation, so stop can end a held task.
  return makeTask([&entered, &release, progress, result](FakeTask& self, int) {
    self.progressValue = progress;
    entered = true;
    while (!release && !self.isCancelled()) boost::this_thread::yield();
    return result;
  });
}

TEST(BackgroundTaskExecutor, ReportsAFailedTaskOnceAfterTheSubmittersHandlers) {
  Reports reports;
  std::vector<std::string> sequence;
  reports.sequence = &sequence;
  BackgroundTaskExecutor executor(reports.handler);
  // With abort on failure, the failure of the first task cancels the two queued behind it.
  executor.queue()->setAbortOnFailure(true);

  std::atomic<bool> allSubmitted{false};
  auto failing = makeTask([&](FakeTask& self, int) {
    while (!allSubmitted) boost::this_thread::yield();
    self.setError(Error(L"Could not install X."));
    return TaskState::failed;
  });
  auto behind = makeTask(TaskState::done);
  auto last = makeTask(TaskState::done);
  auto owner = boost::make_shared<int>(0);
  // Runs as the submitter's handler. The expected order shows it fires before the executor's
  // report.
  failing->finished.connect(owner, [&](Task&) { sequence.push_back("submitter"); });
  for (const auto& task : {failing, behind, last}) executor.submit(task);
  EXPECT_EQ(executor.tasks().size(), 3u);
  allSubmitted = true;

  ASSERT_TRUE(pumpMainLoopUntil([&] { return executor.tasks().empty(); }));
  EXPECT_EQ(sequence, (std::vector<std::string>{"submitter", "report"}));
  ASSERT_EQ(reports.seen.size(), 1u);
  // A failed task is reported as Recoverable, carrying the task's own message.
  EXPECT_EQ(reports.seen[0].first, Severity::Recoverable);
  EXPECT_EQ(reports.seen[0].second, L"Could not install X.");
  EXPECT_EQ(behind->state(), TaskState::cancelled);
  EXPECT_EQ(last->state(), TaskState::cancelled);
  // Neither cancelled task was ever run.
  EXPECT_EQ(behind->runs + last->runs, 0);
}

TEST(BackgroundTaskExecutor, ProgressIsTheMeanOfTheTrackedTasksWhileTheyRun) {
  Reports reports;
  BackgroundTaskExecutor executor(reports.handler);
  EXPECT_EQ(executor.progress(), 0.0f);

  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  auto running = makeHeldTask(entered, release, 0.25f, TaskState::done);
  auto waiting = makeTask(TaskState::done);
  // Set before it runs, so the waiting task already counts 0.75 toward the mean.
  waiting->progressValue = 0.75f;
  executor.submit(running);
  executor.submit(waiting);
  ASSERT_TRUE(pumpMainLoopUntil([&] { return entered.load(); }));
  // The mean of 0.25 and 0.75 is 0.5.
  EXPECT_EQ(executor.progress(), 0.5f);  // read while the worker runs the first

  release = true;
  ASSERT_TRUE(pumpMainLoopUntil([&] { return executor.tasks().empty(); }));
  // With nothing tracked, progress falls back to 0.
  EXPECT_EQ(executor.progress(), 0.0f);
}

TEST(BackgroundTaskExecutor, EachFinishedEventRemovesOneEntryOfATaskSubmittedTwice) {
  Reports reports;
  BackgroundTaskExecutor executor(reports.handler);
  auto task = makeFailingTask(L"Failed twice");
  std::vector<std::size_t> trackedAtEvent;
  auto owner = boost::make_shared<int>(0);
  // Records the tracked count seen by each finished event.
  task->finished.connect(owner, [&](Task&) { trackedAtEvent.push_back(executor.tasks().size()); });
  executor.submit(task);
  executor.submit(task);
  EXPECT_EQ(executor.tasks().size(), 2u);

  ASSERT_TRUE(pumpMainLoopUntil([&] { return executor.tasks().empty(); }));
  // The first event still sees both entries and the second sees one. Each event's entry is removed
  // only after the submitter's handler has run.
  EXPECT_EQ(trackedAtEvent, (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(reports.seen.size(), 2u);  // once per finished event
}

TEST(BackgroundTaskExecutor, StopCancelsQueuedTasksWhichLaterEndUnreported) {
  Reports reports;
  BackgroundTaskExecutor executor(reports.handler);
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  // Returns failed once cancelled, yet the state checked below is cancelled.
  auto running = makeHeldTask(entered, release, 0.0f, TaskState::failed);  // ends when cancelled
  auto queued = makeFailingTask(L"Never runs");
  executor.submit(running);
  executor.submit(queued);
  ASSERT_TRUE(pumpMainLoopUntil([&] { return entered.load(); }));
  executor.stop();
  // Cancellation wins over the failed result the held step returned.
  EXPECT_EQ(running->state(), TaskState::cancelled);

  // The stopped queue moves again only when a new task is submitted. Only then is the queued task
  // delivered as cancelled.
  executor.submit(makeTask(TaskState::done));  // runs the queue again
  ASSERT_TRUE(pumpMainLoopUntil([&] { return executor.tasks().empty(); }));
  EXPECT_EQ(queued->state(), TaskState::cancelled);
  EXPECT_EQ(queued->runs, 0);
  // Neither the cancelled running task nor the cancelled queued one is reported as a failure.
  EXPECT_TRUE(reports.seen.empty());
}

TEST(ImmediateTaskExecutor, RunsTheTaskAndFiresFinishedOnTheCallingThreadBeforeReturning) {
  ImmediateTaskExecutor executor;
  bool emptyWhileRunning = false;
  float progressWhileRunning = 0.0f;
  auto task = makeTask([&](FakeTask&, int) {
    // While the task runs, the immediate executor lists no tasks and reports progress as 1.
    emptyWhileRunning = executor.tasks().empty();
    progressWhileRunning = executor.progress();
    return TaskState::done;
  });
  std::thread::id firedOn;
  TaskState stateAtEvent = TaskState::pending;
  auto owner = boost::make_shared<int>(0);
  task->finished.connect(owner, [&](Task& t) {
    firedOn = std::this_thread::get_id();
    stateAtEvent = t.state();
  });

  std::thread::id caller;
  bool firedBeforeReturn = false;
  // Submitting from a separate thread shows that the event fires on the submitting thread, not on
  // the test's main thread.
  boost::thread submitter([&] {
    caller = std::this_thread::get_id();
    executor.submit(task);
    // Done here means the finished handler had already run when submit returned.
    firedBeforeReturn = stateAtEvent == TaskState::done;
  });
  submitter.join();
  EXPECT_TRUE(firedBeforeReturn);
  EXPECT_EQ(firedOn, caller);
  EXPECT_TRUE(emptyWhileRunning);
  EXPECT_EQ(progressWhileRunning, 1.0f);
  EXPECT_TRUE(executor.tasks().empty());
}

TEST(ImmediateTaskExecutor, AWaitingTaskHandsBackTheTasksOfOtherQueuesAndGoesOnWhenOneEnds) {
  // A pause far longer than the test may take: each wait must end because a
  // task of the other queue ended, not because the pause ran out.
  ImmediateTaskExecutor executor(std::chrono::hours(1));
  // A started queue that does not auto-start, idling 1000 ms between checks.
  TaskQueue queue(false, 1000);
  queue.start();
  std::vector<boost::weak_ptr<Task>> fetched;
  boost::shared_ptr<Task> current;
  auto waiting = makeTask([&](FakeTask&, int) {
    // While the task on the other queue is not final, this step reports running, so the executor
    // waits and meanwhile takes back finished tasks of other queues.
    if (current && !isFinal(current->state())) return TaskState::running;
    // After twenty round trips the waiting task ends.
    if (fetched.size() == 20) return TaskState::done;
    current = makeTask(TaskState::done);
    fetched.push_back(current);
    queue.enqueue(current);
    return TaskState::running;
  });
  executor.submit(waiting);
  // submit returns only once the waiting task has reached done.
  EXPECT_EQ(waiting->state(), TaskState::done);
  ASSERT_EQ(fetched.size(), 20u);
  // Drops the test's own reference, so expiry depends only on what the queue and the delivery
  // still hold.
  current.reset();
  // Delivered on this thread while it waited, and released by the queue.
  for (std::size_t i = 0; i + 1 < fetched.size(); ++i) EXPECT_TRUE(fetched[i].expired()) << i;
}

TEST(ImmediateTaskExecutor, ATaskThatNeverWaitsStillHasTheOtherQueuesLetGoOfTheirFinishedTasks) {
  ImmediateTaskExecutor executor(std::chrono::hours(1));
  TaskQueue queue(false, 1000);
  queue.start();
  std::vector<boost::weak_ptr<Task>> fetched;
  for (int i = 0; i < 20; ++i) {
    // Fetched ahead: finished on the other queue before its user runs.
    auto early = makeTask(TaskState::done);
    fetched.push_back(early);
    queue.enqueue(early);
    while (early->state() != TaskState::done) std::this_thread::yield();
    // Once this reference is gone, only the other queue's handover keeps the task alive.
    early.reset();
    // A trivial task that never returns running. Its run is still when the other queue's finished
    // task is taken back.
    executor.submit(makeTask(TaskState::done));
  }
  // Taken back on this thread after each run, not kept until the end. The
  // queue hands a task back before it runs the next one, so only the last
  // may still be on its way.
  for (std::size_t i = 0; i + 1 < fetched.size(); ++i) EXPECT_TRUE(fetched[i].expired()) << i;
}

}  // namespace
}  // namespace corvalynth
