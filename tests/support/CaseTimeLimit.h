#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace corvalynth::test {

// Ends the test program when one case runs longer than `limit`: such a case
// is stuck, and the program would otherwise wait for the time limit of its
// whole share, which names no case. It says which case and after how long,
// ends the processes the program started (and theirs) and exits with 1; the
// cases after it in the program do not run. The limit lies far above what
// any case takes, also in a sanitizer build on a loaded machine: a timing is
// never a case's verdict.
// A thread of its own, named kThreadName, watches the running case.
class CaseTimeLimit : public ::testing::EmptyTestEventListener {
 public:
  static constexpr const char* kThreadName = "case time limit";

  explicit CaseTimeLimit(std::chrono::seconds limit);
  ~CaseTimeLimit() override;
  CaseTimeLimit(const CaseTimeLimit&) = delete;
  CaseTimeLimit& operator=(const CaseTimeLimit&) = delete;

  void OnTestStart(const ::testing::TestInfo& info) override;
  void OnTestEnd(const ::testing::TestInfo& info) override;
  void OnTestProgramEnd(const ::testing::UnitTest& unitTest) override;

 private:
  void watch();
  void stop();

  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string running_;  // the running case, empty between cases
  std::chrono::steady_clock::time_point deadline_;
  bool stopping_ = false;
  std::thread watcher_;
};

// The limit of a case in this build (CORVALYNTH_TEST_CASE_SECONDS, set by
// CMake after the build type), or the one the environment variable of that
// name gives; zero when there is none.
std::chrono::seconds caseTimeLimit();

// The bound of every wait of a test for an event (a line, a reply, a
// process's end, a condition to hold): the case's limit, so that a slow
// machine or build only makes a case slower, and only a case that is stuck
// fails, when its limit is over. A wait that checks that something does NOT
// happen keeps a short fixed time of its own: on a busy machine it only errs
// towards passing.
std::chrono::milliseconds eventWaitLimit();
// The same in whole seconds, for the program's own time limits in seconds
// that a case turns up so that they never end a wait before the case does.
long eventWaitLimitSeconds();

}  // namespace corvalynth::test
