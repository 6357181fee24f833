#include "tests/support/SandboxedMain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/CaseTimeLimit.h"
#include "tests/support/TempRoot.h"

namespace corvalynth::test {

namespace {

// Whether every case must run (CORVALYNTH_REQUIRE_REAL_FOLDER_TESTS=1, set by
// CI, which runs as root on a machine with everything the set-up installs):
// a case that cannot run there is a fault of the machine or of the test.
bool everyCaseMustRun() {
  const char* setting = std::getenv("CORVALYNTH_REQUIRE_REAL_FOLDER_TESTS");
  return setting && std::string(setting) == "1";
}

// Turns a skipped case into a failed one. Listeners hear of a case's end in
// the reverse order of the list: appended after the result printer, this one
// comes first, and the printer reports the case failed (never "[  SKIPPED ]",
// which CTest would take for a skip whatever the exit code).
class SkipFails : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& info) override {
    const ::testing::TestResult& result = *info.result();
    if (!result.Skipped()) return;
    std::string reason;
    for (int i = 0; i < result.total_part_count(); ++i) {
      if (result.GetTestPartResult(i).skipped()) reason += result.GetTestPartResult(i).message();
    }
    ADD_FAILURE_AT(info.file(), info.line())
        << "Skipped where every case must run (CORVALYNTH_REQUIRE_REAL_FOLDER_TESTS=1): " << reason;
  }
};

// The names of the threads of this process other than the calling one and
// the watcher of the case's time limit.
std::vector<std::string> otherThreads() {
  const std::string self = std::to_string(::gettid());
  std::vector<std::string> names;
  boost::system::error_code error;
  for (boost::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename() == self) continue;
    std::string name = readFile((it->path() / "comm").string());
    if (!name.empty() && name.back() == '\n') name.pop_back();
    if (name != CaseTimeLimit::kThreadName) names.push_back(name);
  }
  return names;
}

// Fails a case that leaves a thread running in a program or suite whose
// cases CTest does not label "threads" (CORVALYNTH_TEST_THREADS=0): the
// thread-sanitizer build picks its cases by that label.
class UnlabelledThreadFails : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (const std::vector<std::string> threads = otherThreads(); !threads.empty()) {
      std::string names;
      for (const std::string& name : threads) names += (names.empty() ? "" : ", ") + name;
      ADD_FAILURE_AT(info.file(), info.line())
          << "The case leaves " << threads.size() << " more threads running (" << names
          << "): add its suite to THREADS in its program's corvalynth_test.";
    }
  }
};

}  // namespace

int runTestsInSandbox(int argc, char** argv) {
  std::optional<TempRoot> ownRoot;
  if (!std::getenv("CORVALYNTH_ROOT")) ownRoot.emplace();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  if (everyCaseMustRun()) listeners.Append(new SkipFails);
  if (const std::chrono::seconds limit = caseTimeLimit(); limit.count() > 0) listeners.Append(new CaseTimeLimit(limit));
  if (const char* threads = std::getenv("CORVALYNTH_TEST_THREADS"); threads && std::string(threads) == "0") {
    listeners.Append(new UnlabelledThreadFails);
  }
  const int result = RUN_ALL_TESTS();
  // A filter or share that selects no case (a suite renamed under THREADS, more
  // shares than cases) would pass without testing anything.
  if (result == 0 && !GTEST_FLAG_GET(list_tests) && ::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::cout << "No case ran: the filter and share select none.\n";
    return 1;
  }
  return result;
}

}  // namespace corvalynth::test
