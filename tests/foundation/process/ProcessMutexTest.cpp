#include "foundation/process/ProcessMutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

const std::string kHelper = FOUNDATION_TEST_HELPER;
const std::wstring kName = L"0f3c2a8e-5b1d-4c7e-9a26-d41b8e7f0c35";
const std::string kNameUtf8 = "0f3c2a8e-5b1d-4c7e-9a26-d41b8e7f0c35";

// The byte-range locks that `pid` holds (or waits for, with `waiting`), as
// "start-end" texts from /proc/locks.
std::vector<std::string> locksOf(int pid, bool waiting) {
  std::vector<std::string> regions;
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string index, first, kind, type, owner, file, start, end;
    fields >> index >> first;
    const bool blocked = first == "->";
    if (blocked) fields >> first;
    fields >> kind >> type >> owner >> file >> start >> end;
    if (blocked == waiting && owner == std::to_string(pid)) regions.push_back(start + "-" + end);
  }
  return regions;
}

// Waits for a started helper with a time bound; -1 when it is still running.
int finishOf(int pid, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  int status = 0;
  const bool ended = test::pumpMainLoopUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int attempt(int attempts = 1) {
  return test::runProcess({kHelper, "mutex", kNameUtf8, std::to_string(attempts)});
}

class ProcessMutexTest : public ::testing::Test {
 protected:
  test::TempRoot root;
  const std::string lockFile = root.path("tmp/." + kNameUtf8);
};

TEST_F(ProcessMutexTest, HolderMakesOthersWaitUntilItReleasesThem) {
  ProcessMutex holder;
  ASSERT_TRUE(holder.lock(kName));
  EXPECT_TRUE(holder.isLocked());
  struct stat info {};
  ASSERT_EQ(lstat(lockFile.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);

  // A second process blocks in its attempt until the holder releases it.
  const int waiter = test::startProcess({kHelper, "mutex", kNameUtf8, "1"});
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return !locksOf(waiter, true).empty(); }));
  EXPECT_EQ(locksOf(waiter, true), std::vector<std::string>{"1-1"});
  EXPECT_EQ(finishOf(waiter, std::chrono::milliseconds(0)), -1);
  holder.releaseWaiters();
  EXPECT_EQ(finishOf(waiter), 1);

  // Released: later attempts fail at once, and leave no descriptor open.
  EXPECT_EQ(attempt(3), 1);
  EXPECT_TRUE(holder.isLocked());

  holder.unlock();
  EXPECT_FALSE(holder.isLocked());
  EXPECT_EQ(attempt(), 0);
}

TEST_F(ProcessMutexTest, LockIsFreeOnceTheHolderEnds) {
  const int holder = test::startProcess({kHelper, "hold", kNameUtf8});
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return !locksOf(holder, false).empty(); }));
  EXPECT_EQ(locksOf(holder, false), std::vector<std::string>{"0-1"});

  kill(holder, SIGKILL);
  EXPECT_EQ(finishOf(holder), 128 + SIGKILL);
  ProcessMutex mutex;
  EXPECT_TRUE(mutex.lock(kName));
}

TEST_F(ProcessMutexTest, FailedAttemptHoldsNothing) {
  const int holder = test::startProcess({kHelper, "hold", kNameUtf8});
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return !locksOf(holder, false).empty(); }));

  // The holder never releases its waiters; it is ended once this process
  // is seen waiting.
  std::thread killer([holder] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (locksOf(getpid(), true).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(holder, SIGKILL);
  });
  ProcessMutex mutex;
  EXPECT_FALSE(mutex.lock(kName));
  EXPECT_FALSE(mutex.isLocked());
  killer.join();
  EXPECT_EQ(finishOf(holder), 128 + SIGKILL);
  EXPECT_EQ(attempt(), 0);
}

TEST_F(ProcessMutexTest, ObjectsOfOneProcessShareTheLock) {
  ProcessMutex first, second;
  ASSERT_TRUE(first.lock(kName));
  ASSERT_TRUE(second.lock(kName));
  second.releaseWaiters();

  // Letting go of one object keeps the process's lock for the other.
  first.unlock();
  EXPECT_EQ(attempt(), 1);
  second.unlock();
  EXPECT_EQ(attempt(), 0);
}

TEST_F(ProcessMutexTest, NeverWritesThroughALinkOrEmptiesTheFile) {
  const std::string victim = root.path("victim");
  test::writeFile(victim, "keep");
  boost::filesystem::create_directories(root.path("tmp"));
  ASSERT_EQ(symlink(victim.c_str(), lockFile.c_str()), 0);
  {
    ProcessMutex mutex;
    EXPECT_FALSE(mutex.lock(kName));
  }
  EXPECT_EQ(test::readFile(victim), "keep");

  // An existing lock file with content keeps it.
  ASSERT_EQ(unlink(lockFile.c_str()), 0);
  test::writeFile(lockFile, "old");
  ProcessMutex mutex(kName);
  EXPECT_TRUE(mutex.isLocked());
  EXPECT_EQ(test::readFile(lockFile), "old");
}

}  // namespace
}  // namespace corvalynth
