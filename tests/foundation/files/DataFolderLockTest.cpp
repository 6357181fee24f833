/*
 * Checks the installer's data folder lock: exclusion between processes, reference counting within
 * one process, and how the lock file is created and protected. Other processes are simulated by
 * the foundation test helper and by the flock utility, and the log file is read to check the
 * waiting and warning messages. The fixture creates the data folder under a temporary root, and
 * the first test confirms that DataFolderLock::filePath() resolves to lockFile inside it. Blocking
 * waits, the timeout and the refusal of a folder that is a link or missing are each covered by
 * their own test.
 */
#include "foundation/files/DataFolderLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;

const std::string kHelper = FOUNDATION_TEST_HELPER;
constexpr wchar_t kWaiting[] = L"Waiting for another installation to finish.";

// Whether another process holds the data folder's lock (asked of a helper).
bool lockedElsewhere() {
  // The helper's try-folder-lock mode exits 1 only when another process holds the lock.
  return test::runProcess({kHelper, "try-folder-lock"}) == 1;
}

std::size_t countOf(const std::wstring& text, const std::wstring& needle) {
  std::size_t count = 0;
  // The search restarts one character after each match, so overlapping matches are counted too.
  for (std::size_t at = text.find(needle); at != std::wstring::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// The octal "flags:" of each descriptor of this process open on `path`.
std::vector<std::string> descriptorFlagsOf(const std::string& path) {
  std::vector<std::string> flags;
  for (fs::directory_iterator it("/proc/self/fd"), end; it != end; ++it) {
    boost::system::error_code error;
    const fs::path target = fs::read_symlink(it->path(), error);
    if (error || target != fs::path(path)) continue;
    std::ifstream info("/proc/self/fdinfo/" + it->path().filename().string());
    for (std::string line; std::getline(info, line);) {
      // The fdinfo value after "flags:" is octal; leading spaces and tabs are skipped before it is
      // kept.
      if (line.rfind("flags:", 0) == 0) flags.push_back(line.substr(line.find_first_not_of(" \t", 6)));
    }
  }
  return flags;
}

class DataFolderLockTest : public ::testing::Test {
 protected:
  DataFolderLockTest() { fs::create_directories(folder); }

  test::TempRoot root;
  const std::string folder = root.path("opt/corvalynth");
  const std::string lockFile = folder + "/.installations.lock";
};

TEST_F(DataFolderLockTest, ExcludesOtherProcessesAndIsCountedWithinTheProcess) {
  EXPECT_EQ(DataFolderLock::filePath(), lockFile);
  EXPECT_FALSE(lockedElsewhere());
  int released = 0;
  // Counts how often the release action runs, so the test can check it is called exactly once per
  // real release.
  DataFolderLock::setReleaseAction([&] { ++released; });
  // Held in an optional so the first holder can be destroyed while a second one still lives.
  std::optional<DataFolderLock> first;
  first.emplace();
  EXPECT_TRUE(first->ownsLock());
  EXPECT_TRUE(lockedElsewhere());

  // One descriptor of the lock file, closed when another program starts; the
  // file is this process's owner's alone.
  const std::vector<std::string> flags = descriptorFlagsOf(lockFile);
  ASSERT_EQ(flags.size(), 1u);
  // Parses the octal flags and checks the close-on-exec bit.
  EXPECT_NE(std::stoul(flags[0], nullptr, 8) & O_CLOEXEC, 0u);
  struct stat info {};
  ASSERT_EQ(::lstat(lockFile.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());

  // A second holder in this process shares it; the last one releases it, and
  // only then is the release action called. While it is held, work done
  // outside it calls for no release either.
  {
    DataFolderLock second(DataFolderLock::Mode::tryOnly);
    EXPECT_TRUE(second.ownsLock());
    // The lock stays taken because the second holder still counts.
    first.reset();
    EXPECT_TRUE(lockedElsewhere());
    // Does nothing while a holder exists in this process.
    DataFolderLock::releaseUnlessHeld();
    EXPECT_EQ(released, 0);
  }
  // The release action runs only when the last holder ends.
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(lockedElsewhere());
  EXPECT_TRUE(descriptorFlagsOf(lockFile).empty());
  DataFolderLock::releaseUnlessHeld();
  // With no holder left, releaseUnlessHeld itself calls the release action.
  EXPECT_EQ(released, 2);
  // Clears the action so later tests do not increment a counter that no longer exists.
  DataFolderLock::setReleaseAction({});
}

// What stands at the lock file's name when it is not a file only this
// account may open goes aside, unentered, and a new one is made: a process
// holding a lock on what was there holds nothing up.
TEST_F(DataFolderLockTest, WhatElseStandsAtTheLockFilesNameGoesAside) {
  const std::string elsewhere = root.path("elsewhere");
  test::writeFile(elsewhere + "/target", "kept");
  struct Case {
    const char* name;
    std::function<void()> plant;
    // Where true, a child holds a shared flock on the planted entry, so a lock attempt on it would
    // fail unless a new file replaces it.
    bool flockable;  // another process can hold a lock on it
  };
  std::vector<Case> cases{
      {"a link", [&] { fs::create_symlink(elsewhere + "/target", lockFile); }, true},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lockFile.c_str(), 0666), 0); }, false},
      {"a folder", [&] { test::writeFile(lockFile + "/inside", "kept"); }, true},
      {"a file others may open",
       [&] {
         test::writeFile(lockFile, "");
         fs::permissions(lockFile, fs::perms(0644));
       },
       true},
      {"a second name of a file", [&] { fs::create_hard_link(elsewhere + "/target", lockFile); }, true},
  };
  // Giving a file to another account needs root, so this case is added only then.
  if (test::runsAsRoot()) {
    cases.push_back({"another account's file",
                     [&] {
                       test::writeFile(lockFile, "");
                       fs::permissions(lockFile, fs::perms(0600));
                       ASSERT_EQ(::chown(lockFile.c_str(), 4321, 4321), 0);
                     },
                     true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever the previous case left at the name before planting the next entry.
    fs::remove_all(lockFile);
    c.plant();
    std::optional<test::ChildProcess> holder;
    if (c.flockable) {
      holder.emplace(std::vector<std::string>{"flock", "--no-fork", "--shared", lockFile, "sh", "-c",
                                              "echo locked; exec sleep 600"},
                     true);
      ASSERT_EQ(holder->readLine(), std::optional<std::string>("locked"));
    }
    // Counts warnings before the attempt, so the check afterward ignores warnings from earlier
    // cases.
    const std::size_t warnings = countOf(readLogFile(), L"was not the installer's lock file");
    {
      // A try that succeeds despite the child's flock proves the lock was taken on a new file, not
      // on the planted entry.
      DataFolderLock lock(DataFolderLock::Mode::tryOnly);
      EXPECT_TRUE(lock.ownsLock());
    }
    EXPECT_EQ(countOf(readLogFile(), L"was not the installer's lock file"), warnings + 1);
    struct stat info {};
    ASSERT_EQ(::lstat(lockFile.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // One link means the new file is not another name of the planted target.
    EXPECT_EQ(info.st_nlink, 1u);
    // The planted entry is kept, whole, beside it.
    std::vector<fs::path> aside;
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
      // Everything in the folder except the lock file and the log is the entry moved aside;
      // exactly one is expected.
      if (it->path().filename() != ".installations.lock" && it->path().filename() != "corvaLynth.log") {
        aside.push_back(it->path());
      }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::readFile(elsewhere + "/target"), "kept");
    if (std::string(c.name) == "a folder") {
      EXPECT_EQ(test::readFile(aside[0].string() + "/inside"), "kept");
    }
    // Removes the moved entry so the next case again expects exactly one.
    fs::remove_all(aside[0]);
  }
  // Placed last so the other cases still run without root, with the test then reported as skipped.
  SKIP_UNLESS_ROOT("to give a file to another account");
}

TEST_F(DataFolderLockTest, WaitsOnceLoggedForAnotherProcessWhileATryReturnsAtOnce) {
  test::ChildProcess holder({kHelper, "folder-lock"}, true);
  // Waits until the helper prints "locked", so the lock is surely held before the attempts below.
  ASSERT_EQ(holder.readLine(), std::optional<std::string>("locked"));

  {
    DataFolderLock attempt(DataFolderLock::Mode::tryOnly);
    EXPECT_FALSE(attempt.ownsLock());
  }
  std::atomic<bool> owned{false};
  // A default-mode lock blocks, so it runs on its own thread and records the result when it
  // returns.
  std::thread waiter([&] {
    DataFolderLock lock;
    owned = lock.ownsLock();
  });
  // The waiting message in the log shows the thread has started waiting.
  ASSERT_TRUE(test::pumpMainLoopUntil([] { return readLogFile().find(kWaiting) != std::wstring::npos; }));
  // While a thread waits, a try on another thread does not wait behind it.
  {
    DataFolderLock attempt(DataFolderLock::Mode::tryOnly);
    EXPECT_FALSE(attempt.ownsLock());
  }
  EXPECT_FALSE(owned);
  // Killing the helper frees its lock, which lets the waiting thread obtain it.
  holder.terminate();
  waiter.join();
  EXPECT_TRUE(owned);
  // The waiting message is logged once per wait, not once per retry.
  EXPECT_EQ(countOf(readLogFile(), kWaiting), 1u);
}

TEST_F(DataFolderLockTest, AWaitForAHolderThatNeverLetsGoEndsWithAnError) {
  test::ChildProcess holder({kHelper, "folder-lock"}, true);
  ASSERT_EQ(holder.readLine(), std::optional<std::string>("locked"));
  // Shortens the wait limit to 300 ms and keeps the old value so it can be restored afterward.
  const auto limit = DataFolderLock::waitLimit.exchange(std::chrono::milliseconds(300));
  try {
    DataFolderLock lock;
    ADD_FAILURE() << "the lock was granted";
  } catch (const std::system_error& error) {
    // A timeout is reported as a std::system_error with code ETIMEDOUT.
    EXPECT_EQ(error.code().value(), ETIMEDOUT);
    EXPECT_NE(std::string(error.what()).find("Another installation did not finish in time"), std::string::npos);
  }
  DataFolderLock::waitLimit = limit;
  EXPECT_EQ(countOf(readLogFile(), kWaiting), 1u);
}

TEST_F(DataFolderLockTest, RefusesALinkAtTheFolderAndAMissingFolder) {
  const std::string elsewhere = root.path("elsewhere");
  fs::create_directories(elsewhere);
  fs::remove(folder);
  // Replaces the data folder with a link to another folder, which the lock must refuse.
  fs::create_directory_symlink(elsewhere, folder);
  EXPECT_THROW(DataFolderLock(), std::system_error);
  fs::remove(folder);
  // With the folder gone entirely, even a try throws instead of returning without the lock.
  EXPECT_THROW(DataFolderLock(DataFolderLock::Mode::tryOnly), std::system_error);
}

}  // namespace
}  // namespace corvalynth
