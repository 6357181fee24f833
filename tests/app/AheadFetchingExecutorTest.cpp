#include "app/AheadFetchingExecutor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "foundation/logging/ErrorHandler.h"
#include "foundation/tasks/TaskExecutor.h"
#include "tests/foundation/tasks/FakeTask.h"

namespace corvalynth {
namespace {

// A task that writes "fetch <name>" and "run <name>" into a shared journal.
class JournalTask : public test::FakeTask {
 public:
  JournalTask(std::vector<std::string>& journal, std::string name, TaskState result)
      : FakeTask([&journal, name, result](FakeTask&, int) {
          journal.push_back("run " + name);
          return result;
        }),
        journal_(journal),
        name_(std::move(name)) {}

  void fetchAhead() override { journal_.push_back("fetch " + name_); }

 private:
  std::vector<std::string>& journal_;
  std::string name_;
};

struct AheadFetchingExecutorTest : ::testing::Test {
  AheadFetchingExecutorTest() {
    handler->errorEvent.connect(owner, [this](Severity, const Error& error) { reported.push_back(error.value(L"Message")); });
  }

  boost::shared_ptr<JournalTask> submit(const std::string& name, TaskState result = TaskState::done) {
    auto task = boost::make_shared<JournalTask>(journal, name, result);
    runner.submit(task);
    return task;
  }

  std::vector<std::string> journal;
  std::vector<std::wstring> reported;
  boost::shared_ptr<int> owner = boost::make_shared<int>(0);
  boost::shared_ptr<ErrorHandler> handler = boost::make_shared<ErrorHandler>();
  AheadFetchingExecutor runner{boost::make_shared<ImmediateTaskExecutor>(), handler};
};

// Every collected task's package is asked for, in order, before the first
// runs, so that a small package ahead does not hold back a large one behind
// it; each task once, and one collected later before the next run.
TEST_F(AheadFetchingExecutorTest, AllCollectedTasksFetchInOrderBeforeEachRun) {
  submit("a presets");
  submit("a bundles");
  submit("b presets");
  runner.run(1);
  submit("b bundles");
  runner.run(1);
  EXPECT_EQ(journal, (std::vector<std::string>{"fetch a presets", "fetch a bundles", "fetch b presets",
                                               "run a presets", "fetch b bundles", "run a bundles"}));
  EXPECT_EQ(runner.pendingCount(), 2u);
}

TEST_F(AheadFetchingExecutorTest, FailuresAreReportedWhenTheirTaskRunsAndCancelledTasksDoNotRun) {
  auto failing = submit("failing", TaskState::failed);
  failing->setError(Error(L"Could not install A."));
  submit("waiting");
  runner.run(1);
  EXPECT_EQ(reported, std::vector<std::wstring>{L"Could not install A."});

  journal.clear();
  runner.cancelPending();
  EXPECT_EQ(runner.pendingCount(), 0u);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "run waiting"), 0);
  EXPECT_EQ(reported.size(), 1u);
}

}  // namespace
}  // namespace corvalynth
