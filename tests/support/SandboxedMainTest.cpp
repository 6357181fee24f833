// A test program started by hand, without a sandbox root, runs below one of
// its own; where every case must run, one that skips fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedGlobal.h"

namespace corvalynth {
namespace {

const char kProbe[] = "CORVALYNTH_TEST_SANDBOX_PROBE";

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
  test::ScopedEnvironment probe(kProbe, "1");
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string output;
  EXPECT_EQ(test::runProgram({self, "--gtest_filter=SandboxedMain.AProgramStartedWithoutARoot*"}, &output), 0) << output;
  const std::size_t at = output.find("root=");
  ASSERT_NE(at, std::string::npos) << output;
  const std::string root = output.substr(at + 5, output.find('\n', at) - at - 5);
  EXPECT_EQ(root.rfind(boost::filesystem::temp_directory_path().string(), 0), 0u) << root;
  EXPECT_FALSE(boost::filesystem::exists(root)) << "removed at the end of the run";
}

TEST(SandboxedMain, ASkippedCaseFailsWhereEveryCaseMustRun) {
  const char kSkipProbe[] = "CORVALYNTH_TEST_SKIP_PROBE";
  if (std::getenv(kSkipProbe)) GTEST_SKIP() << "the probe's reason";
  const test::ScopedEnvironment probe(kSkipProbe, "1");
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::vector<std::string> run{self, "--gtest_filter=SandboxedMain.ASkippedCaseFailsWhereEveryCaseMustRun"};
  for (const char* setting : {"1", "0", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(setting ? setting : "unset");
    const test::ScopedEnvironment required("CORVALYNTH_REQUIRE_REAL_FOLDER_TESTS", setting);
    const bool mustRun = setting && std::string(setting) == "1";
    std::string output;
    EXPECT_EQ(test::runProgram(run, &output), mustRun ? 1 : 0) << output;
    EXPECT_NE(output.find("the probe's reason"), std::string::npos) << output;
    // CTest counts a case whose output says "[  SKIPPED ]" as skipped, whatever the exit code.
    EXPECT_EQ(output.find("[  SKIPPED ]") == std::string::npos, mustRun) << output;
    EXPECT_EQ(output.find("[  FAILED  ]") != std::string::npos, mustRun) << output;
  }
}

}  // namespace
}  // namespace corvalynth
