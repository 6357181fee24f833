// Work done ahead of a task's turn on the shared ahead workers, or by the
// task itself, exactly once either way.
#include "foundation/tasks/AheadWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/DurableWrites.h"
#include "tests/support/Polling.h"

namespace corvalynth {
namespace {

using namespace std::chrono_literals;

// One piece of ahead work for a test. The test turns its readiness on and off and reads how often
// the body ran and whether the last run was on the given caller thread.
struct Counted {
  std::atomic<bool> ready{false};
  std::atomic<int> runs{0};
  std::atomic<bool> onCallingThread{false};
  boost::shared_ptr<AheadWork> work;

  Counted(const std::string& key, std::thread::id caller) {
    // The second argument is the readiness check the workers consult, and the third is the body.
    // Both capture this, so the Counted must outlive any worker's use of the work.
    work = boost::make_shared<AheadWork>(
        key, [this] { return ready.load(); },
        [this, caller] {
          ++runs;
          // Overwritten on every run, so it describes only the latest run.
          onCallingThread = std::this_thread::get_id() == caller;
        });
  }
};

bool waitFor(const std::function<bool()>& condition) {
  // Polls every 5 ms up to the shared event limit and returns false if the condition never held.
  return test::pollUntil(condition, test::eventWaitLimit(), 5ms);
}

TEST(AheadWork, ReadyWorkIsDoneAheadOnceAndTakenByItsTask) {
  const auto caller = std::this_thread::get_id();
  std::vector<std::unique_ptr<Counted>> pieces;
  // Six pieces with distinct keys are queued while still not ready, so no worker may start any of
  // them yet.
  for (int i = 0; i < 6; ++i) {
    pieces.push_back(std::make_unique<Counted>("ahead-" + std::to_string(i), caller));
    AheadWorkers::shared().queue(pieces.back()->work);
  }
  // Readiness is set only after all six are queued, so the workers must return to waiting pieces.
  for (auto& piece : pieces) piece->ready = true;
  for (auto& piece : pieces) EXPECT_TRUE(waitFor([&] { return piece->runs == 1; }));
  for (auto& piece : pieces) {
    // The body has already run on a worker, so runOrAwait must not run it a second time.
    piece->work->runOrAwait();
    EXPECT_EQ(piece->runs, 1);
    EXPECT_FALSE(piece->onCallingThread);
  }
}

TEST(AheadWork, WorkNotBegunIsDoneByTheTaskAndNeverByAWorker) {
  const auto caller = std::this_thread::get_id();
  Counted notReady("not-ready", caller);
  AheadWorkers::shared().queue(notReady.work);
  // Not ready, so the task does the work itself, on this thread.
  notReady.work->runOrAwait();
  EXPECT_EQ(notReady.runs, 1);
  EXPECT_TRUE(notReady.onCallingThread);
  notReady.ready = true;
  // This gives the workers time to wrongly run the now-ready piece. The count must stay at one.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(notReady.runs, 1);

  // A withdrawn piece (a cancelled task) is not begun either; a second piece
  // of a key that waits is left to its own task.
  Counted withdrawn("withdrawn", caller);
  // Shares the withdrawn piece's key. Queued behind it, it is not begun by a worker either and
  // stays with its own task.
  Counted sameKey("withdrawn", caller);
  AheadWorkers::shared().queue(withdrawn.work);
  AheadWorkers::shared().queue(sameKey.work);
  withdrawn.work->withdraw();
  withdrawn.ready = true;
  sameKey.ready = true;
  std::this_thread::sleep_for(50ms);
  // Both are ready by now, yet the workers ran neither.
  EXPECT_EQ(withdrawn.runs, 0);
  EXPECT_EQ(sameKey.runs, 0);
  sameKey.work->runOrAwait();
  EXPECT_TRUE(sameKey.onCallingThread);
}

// Six threads each mark and flush five times, concurrently, on the same folder. Every call must
// return 0.
TEST(DurableWrites, FlushesFromManyThreadsShareSyncsAndAllReturn) {
  const std::string folder = ::testing::TempDir();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        const durable::WriteMark mark = durable::markWritten(folder);
        if (durable::flushUpTo(mark, folder) != 0) ++failures;
        if (durable::flushFileSystemOf(folder) != 0) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // A default mark flushed against a folder that does not exist must return a nonzero result.
  EXPECT_NE(durable::flushUpTo({}, folder + "/missing-folder-of-this-test"), 0);
}

}  // namespace
}  // namespace corvalynth
