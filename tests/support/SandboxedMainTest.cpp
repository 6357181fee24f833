// A test program started by hand, without a sandbox root, runs below one of
// its own; where every case must run, one that skips fails; outside the
// "threads" label, one that leaves a thread running fails; a case past the
// time limit of a case ends the program; a run that selects no case fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Polling.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

const char kProbe[] = "CORVALYNTH_TEST_SANDBOX_PROBE";

// Runs this program's case SandboxedMain.<name> alone, as the probe; its exit status.
int runProbe(const std::string& name, std::string& output) {
  const test::ScopedEnvironment probe(kProbe, "1");
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
  return test::runProgram({self, "--gtest_filter=SandboxedMain." + name}, &output);
}

TEST(SandboxedMain, AProgramStartedWithoutARootRunsBelowATemporaryOneAndRemovesIt) {
  if (std::getenv(kProbe)) {
    // The program started below: its paths lie below the root its main set.
    const char* root = std::getenv("CORVALYNTH_ROOT");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(paths().dataFolder.rfind(root, 0), 0u) << paths().dataFolder;
    EXPECT_EQ(logFilePath().rfind(root, 0), 0u) << logFilePath();
    EXPECT_EQ(std::string(std::getenv("HOME")).rfind(boost::filesystem::path(root).parent_path().string(), 0), 0u);
    logInfo(L"probe");
    std::cout << "root=" << root << "\n";
    return;
  }
  test::ScopedEnvironment noRoot("CORVALYNTH_ROOT", nullptr);
  std::string output;
  EXPECT_EQ(runProbe("AProgramStartedWithoutARootRunsBelowATemporaryOneAndRemovesIt", output), 0) << output;
  const std::size_t at = output.find("root=");
  ASSERT_NE(at, std::string::npos) << output;
  const std::string root = output.substr(at + 5, output.find('\n', at) - at - 5);
  EXPECT_EQ(root.rfind(boost::filesystem::temp_directory_path().string(), 0), 0u) << root;
  EXPECT_FALSE(boost::filesystem::exists(root)) << "removed at the end of the run";
}

TEST(SandboxedMain, ASkippedCaseFailsWhereEveryCaseMustRun) {
  if (std::getenv(kProbe)) GTEST_SKIP() << "the probe's reason";
  for (const char* setting : {"1", "0", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(setting ? setting : "unset");
    const test::ScopedEnvironment required("CORVALYNTH_REQUIRE_REAL_FOLDER_TESTS", setting);
    const bool mustRun = setting && std::string(setting) == "1";
    std::string output;
    EXPECT_EQ(runProbe("ASkippedCaseFailsWhereEveryCaseMustRun", output), mustRun ? 1 : 0) << output;
    EXPECT_NE(output.find("the probe's reason"), std::string::npos) << output;
    // CTest counts a case whose output says "[  SKIPPED ]" as skipped, whatever the exit code.
    EXPECT_EQ(output.find("[  SKIPPED ]") == std::string::npos, mustRun) << output;
    EXPECT_EQ(output.find("[  FAILED  ]") != std::string::npos, mustRun) << output;
  }
}

TEST(SandboxedMain, ACaseOutsideTheThreadsLabelThatLeavesAThreadRunningFails) {
  if (std::getenv(kProbe)) {
    std::thread([] { ::pause(); }).detach();
    return;
  }
  for (const char* setting : {"0", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(setting ? setting : "unset");
    const test::ScopedEnvironment threads("CORVALYNTH_TEST_THREADS", setting);
    std::string output;
    EXPECT_EQ(runProbe("ACaseOutsideTheThreadsLabelThatLeavesAThreadRunningFails", output), setting ? 1 : 0)
        << output;
    EXPECT_EQ(output.find("leaves 1 more threads running") != std::string::npos, setting != nullptr) << output;
  }
}

// Whether the process has ended (a zombie that nobody reaps counts).
bool ended(pid_t pid) {
  const std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t nameEnd = stat.rfind(')');
  return nameEnd == std::string::npos || stat.compare(nameEnd, 3, ") Z") == 0;
}

TEST(SandboxedMain, ACaseThatRunsPastTheTimeLimitEndsTheProgramAndWhatItStarted) {
  const char name[] = "ACaseThatRunsPastTheTimeLimitEndsTheProgramAndWhatItStarted";
  if (std::getenv(kProbe)) {
    // Waits for a process that does not end by itself.
    const pid_t waiting = test::startProcess({"sh", "-c", "exec sleep 600 >/dev/null"});
    std::cout << "started=" << waiting << std::endl;
    test::waitProcess(waiting);
    return;
  }
  const test::ScopedEnvironment limit("CORVALYNTH_TEST_CASE_SECONDS", "1");
  std::string output;
  EXPECT_EQ(runProbe(name, output), 1) << output;
  EXPECT_NE(output.find(std::string("[ TIME OUT ] SandboxedMain.") + name + " ran longer than 1 s"), std::string::npos)
      << output;
  const std::size_t at = output.find("started=");
  ASSERT_NE(at, std::string::npos) << output;
  const pid_t started = static_cast<pid_t>(std::stol(output.substr(at + 8)));
  EXPECT_TRUE(test::pollUntil([&] { return ended(started); }));
  if (!ended(started)) ::kill(started, SIGKILL);
}

TEST(SandboxedMain, ARunThatSelectsNoCaseFails) {
  std::string output;
  EXPECT_EQ(runProbe("NoSuchCase", output), 1) << output;
  EXPECT_NE(output.find("No case ran"), std::string::npos) << output;
}

}  // namespace
}  // namespace corvalynth
