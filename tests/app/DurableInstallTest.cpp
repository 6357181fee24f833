// What an install writes reaches the disk before the rename that makes it
// current (and a cached package before the side file that vouches for it):
// seen in the system calls of the built program, traced by strace,
// installing from the server stand-in.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "tests/app/ProgramRunner.h"
#include "tests/app/SyscallTrace.h"
#include "tests/support/ScopedGlobal.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;

test::SyscallTrace traceInstall(const test::InstallerSandbox& sandbox) {
  const std::string output = sandbox.root().path("trace.txt");
  const test::ScopedEnvironment noLeakCheck("ASAN_OPTIONS", test::sanitizerOptionsUnderTracer());
  const test::ProgramResult result = test::runInstallerProgram(
      test::kStrace, {"-f", "-qq", "-y", "-o", output, "-e", test::kFlushCalls,
                fs::absolute(test::bundleExecutable(test::builtBundlePath())).string(), "--skipUpdate", "--quiet", "install", "--plugins",
                "Echo Lane"});
  EXPECT_EQ(result.exitCode, 0) << result.output << sandbox.log();
  return test::SyscallTrace::read(output);
}

TEST(DurableInstall, WhatAnInstallWritesIsOnTheDiskBeforeItsRenameMakesItCurrent) {
  if (!fs::exists(test::kStrace)) GTEST_SKIP() << test::kStrace << " is missing";
  const test::InstallerSandbox sandbox;
  test::expectFlushedBeforeRenames(traceInstall(sandbox), "EchoLane.vst3", "EchoLane-1.1.0.zip");
  EXPECT_TRUE(fs::is_directory(sandbox.root().path("usr/local/lib/vst3/Corvalynth/EchoLane.vst3")));
}

TEST(DurableInstall, TheNoFlushSwitchOfTheBenchmarksLeavesTheFlushesOut) {
  if (!fs::exists(test::kStrace)) GTEST_SKIP() << test::kStrace << " is missing";
  const test::ScopedEnvironment noFlush("CORVALYNTH_NO_FLUSH", "1");
  const test::InstallerSandbox sandbox;
  const test::SyscallTrace trace = traceInstall(sandbox);
  ASSERT_FALSE(trace.lines.empty());
  EXPECT_FALSE(trace.any("syncfs("));
}

}  // namespace
}  // namespace corvalynth
