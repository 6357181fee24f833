// What an install writes reaches the disk before the rename that makes it
// current (and a cached package before the side file that vouches for it):
// seen in the system calls of the built program, traced by strace,
// installing from the server stand-in.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/ProgramRunner.h"
#include "tests/support/ScopedGlobal.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;

constexpr const char* kStrace = "/usr/bin/strace";

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::string& line, const std::string& text) {
  return line.find(text) != std::string::npos;
}

// A call of `name` that ended with 0, on one line or as the resumed end of
// one cut by another thread's call.
bool succeeded(const std::string& line, const std::string& name) {
  const bool call = contains(line, " " + name + "(") || contains(line, "<... " + name + " resumed>");
  return call && line.size() >= 4 && line.compare(line.size() - 4, 4, " = 0") == 0;
}

// The system calls of one quiet install of Echo Lane (VST3, and the core).
struct Trace {
  std::vector<std::string> lines;

  // The first line at or after `from` for which `match` holds; npos when none.
  template <typename Match>
  std::size_t find(Match&& match, std::size_t from = 0) const {
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (match(lines[i])) return i;
    }
    return std::string::npos;
  }
  template <typename Match>
  std::size_t findLast(Match&& match) const {
    for (std::size_t i = lines.size(); i > 0; --i) {
      if (match(lines[i - 1])) return i - 1;
    }
    return std::string::npos;
  }
  // Whether a call of `name` ended with 0 between the two lines.
  bool succeededBetween(const std::string& name, std::size_t after, std::size_t before) const {
    const std::size_t at = find([&](const std::string& line) { return succeeded(line, name); }, after + 1);
    return at != std::string::npos && at < before;
  }
};

Trace traceInstall(const test::InstallerSandbox& sandbox) {
  const std::string output = sandbox.root().path("trace.txt");
  // The leak checker of a sanitizer build cannot work under a tracer.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const test::ScopedEnvironment noLeakCheck(
      "ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + (sanitizer ? ":" : "") + "detect_leaks=0");
  const test::ProgramResult result = test::runInstallerProgram(
      kStrace, {"-f", "-qq", "-y", "-o", output, "-e",
                "trace=openat,close,rename,renameat,renameat2,syncfs,fdatasync,fsync",
                fs::absolute(test::bundleExecutable(test::builtBundlePath())).string(), "--skipUpdate", "--quiet", "install", "--plugins",
                "Echo Lane"});
  EXPECT_EQ(result.exitCode, 0) << result.output << sandbox.log();
  return Trace{readLines(output)};
}

TEST(DurableInstall, WhatAnInstallWritesIsOnTheDiskBeforeItsRenameMakesItCurrent) {
  if (!fs::exists(kStrace)) {
    if (std::getenv("CORVALYNTH_REQUIRE_REAL_FOLDER_TESTS")) FAIL() << kStrace << " is missing";
    GTEST_SKIP() << kStrace << " is missing";
  }
  const test::InstallerSandbox sandbox;
  const Trace trace = traceInstall(sandbox);
  ASSERT_FALSE(trace.lines.empty());

  // The bundle: every unpacked file closed, then a sync of the file system,
  // then the rename of the staging folder into place, then a sync that
  // writes the renamed folder entry.
  const std::string staging = "/.EchoLane.vst3.installing";
  const std::size_t rename = trace.find([&](const std::string& line) {
    return contains(line, "rename") && contains(line, staging + "\"") && contains(line, "/EchoLane.vst3\"");
  });
  ASSERT_NE(rename, std::string::npos) << "no rename of the staging folder";
  const std::size_t lastClose = trace.findLast([&](const std::string& line) {
    return contains(line, "close(") && contains(line, staging + "/");
  });
  ASSERT_NE(lastClose, std::string::npos);
  EXPECT_LT(lastClose, rename);
  EXPECT_TRUE(trace.succeededBetween("syncfs", lastClose, rename)) << "no flush between the unpacking and the rename";
  EXPECT_TRUE(trace.succeededBetween("syncfs", rename, trace.lines.size())) << "the renamed entry is never flushed";

  // The package in the download cache: its side file, which vouches for it
  // to later runs, comes after a sync that follows the package's rename.
  const std::size_t cached = trace.find([&](const std::string& line) {
    return contains(line, "rename") && contains(line, "EchoLane-1.1.0.zip.part\"") &&
           contains(line, "EchoLane-1.1.0.zip\"");
  });
  ASSERT_NE(cached, std::string::npos) << "no rename of the downloaded package";
  const std::size_t vouched = trace.find([&](const std::string& line) {
    return contains(line, "rename") && contains(line, "EchoLane-1.1.0.zip.meta\"");
  });
  ASSERT_NE(vouched, std::string::npos) << "no side file of the downloaded package";
  EXPECT_TRUE(trace.succeededBetween("syncfs", cached, vouched)) << "the side file vouches for data not on the disk";
  EXPECT_TRUE(fs::is_directory(sandbox.root().path("usr/local/lib/vst3/Corvalynth/EchoLane.vst3")));
}

TEST(DurableInstall, TheNoFlushSwitchOfTheBenchmarksLeavesTheFlushesOut) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << kStrace << " is missing";
  const test::ScopedEnvironment noFlush("CORVALYNTH_NO_FLUSH", "1");
  const test::InstallerSandbox sandbox;
  const Trace trace = traceInstall(sandbox);
  ASSERT_FALSE(trace.lines.empty());
  EXPECT_EQ(trace.find([](const std::string& line) { return contains(line, "syncfs("); }), std::string::npos);
}

}  // namespace
}  // namespace corvalynth
