#include "foundation/process/ProcessMutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "foundation/files/AccountFolder.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

const std::string kMutexHelper = FOUNDATION_TEST_HELPER;
const std::wstring kName = L"0f3c2a8e-5b1d-4c7e-9a26-d41b8e7f0c35";
const std::string kNameUtf8 = "0f3c2a8e-5b1d-4c7e-9a26-d41b8e7f0c35";

// The byte-range locks that `pid` holds on `file`, as "start-end" texts from /proc/locks, whose file field is
// MAJOR:MINOR:INODE (the device numbers in hexadecimal).
std::vector<std::string> locksOf(int pid, const std::string& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  std::vector<std::string> regions;
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string index, kind, type, access, owner, id, start, end;
    fields >> index >> kind;
    if (kind == "->") continue;  // a request waiting in the kernel
    fields >> type >> access >> owner >> id >> start >> end;
    unsigned fileMajor = 0, fileMinor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(id.c_str(), "%x:%x:%llu", &fileMajor, &fileMinor, &inode) != 3) continue;
    const bool sameFile = fileMajor == major(info.st_dev) && fileMinor == minor(info.st_dev) && inode == info.st_ino;
    if (sameFile && owner == std::to_string(pid)) regions.push_back(start + "-" + end);
  }
  return regions;
}

// Waits for a started helper with a time bound; -1 when it is still running.
int finishOf(int pid, std::chrono::milliseconds timeout = test::eventWaitLimit()) {
  int status = 0;
  const bool ended = test::pumpMainLoopUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const std::string kWaitingForTheLock = "Waiting for another process to let go of the lock \"" + kNameUtf8 + "\".";

// How often the shared log has `text`.
std::size_t countInLog(const std::string& text) {
  const std::string log = wideToUtf8(readLogFile());
  std::size_t found = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
  return found;
}

int attempt(int attempts = 1) {
  return test::runProcess({kMutexHelper, "mutex", kNameUtf8, std::to_string(attempts)});
}

class ProcessMutexTest : public ::testing::Test {
 protected:
  test::TempRoot root;
  const std::string lockFile = accountFolder() + "." + kNameUtf8;
};

TEST_F(ProcessMutexTest, HolderMakesOthersWaitUntilItReleasesThem) {
  ProcessMutex holder;
  ASSERT_TRUE(holder.lock(kName));
  EXPECT_TRUE(holder.isLocked());
  struct stat info {};
  ASSERT_EQ(lstat(lockFile.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the account's alone";

  // A second process blocks in its attempt until the holder releases it.
  const std::size_t waits = countInLog(kWaitingForTheLock);
  const int waiter = test::startProcess({kMutexHelper, "mutex", kNameUtf8, "1"});
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return countInLog(kWaitingForTheLock) > waits; }));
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
  const int holder = test::startProcess({kMutexHelper, "hold", kNameUtf8});
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return !locksOf(holder, lockFile).empty(); }));
  EXPECT_EQ(locksOf(holder, lockFile), std::vector<std::string>{"0-1"});

  kill(holder, SIGKILL);
  EXPECT_EQ(finishOf(holder), 128 + SIGKILL);
  ProcessMutex mutex;
  EXPECT_TRUE(mutex.lock(kName));
}

TEST_F(ProcessMutexTest, FailedAttemptHoldsNothing) {
  const int holder = test::startProcess({kMutexHelper, "hold", kNameUtf8});
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return !locksOf(holder, lockFile).empty(); }));

  // The holder never releases its waiters; it is ended once this process
  // is seen waiting.
  const std::size_t waits = countInLog(kWaitingForTheLock);
  std::thread killer([holder, waits] {
    const auto deadline = std::chrono::steady_clock::now() + test::eventWaitLimit();
    while (countInLog(kWaitingForTheLock) == waits && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(holder, SIGKILL);
  });
  ProcessMutex mutex;
  EXPECT_FALSE(mutex.lock(kName));
  EXPECT_FALSE(mutex.isLocked());
  EXPECT_EQ(mutex.openFailure(), "") << "held elsewhere, not unopenable";
  killer.join();
  EXPECT_EQ(finishOf(holder), 128 + SIGKILL);
  EXPECT_EQ(attempt(), 0);
}

TEST_F(ProcessMutexTest, AWaitForAHolderThatKeepsItsWaitersEndsAtTheLimit) {
  const auto limit = test::restoringValueOf(ProcessMutex::waitLimit);
  ProcessMutex::waitLimit = std::chrono::milliseconds(300);
  const int holder = test::startProcess({kMutexHelper, "hold", kNameUtf8});
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return !locksOf(holder, lockFile).empty(); }));

  const std::size_t waits = countInLog(kWaitingForTheLock);
  ProcessMutex mutex;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(mutex.lock(kName));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_TRUE(mutex.waitTimedOut());
  EXPECT_FALSE(mutex.isLocked());
  EXPECT_EQ(countInLog(kWaitingForTheLock), waits + 1);
  EXPECT_GE(countInLog("Gave up waiting for another process to let go of the lock \"" + kNameUtf8 + "\"."), 1u);
  EXPECT_EQ(locksOf(getpid(), lockFile), std::vector<std::string>{});

  kill(holder, SIGKILL);
  EXPECT_EQ(finishOf(holder), 128 + SIGKILL);
  EXPECT_TRUE(mutex.lock(kName));
  EXPECT_FALSE(mutex.waitTimedOut());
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
  ASSERT_EQ(prepareAccountFolder(), "");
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

// Something at the lock file's name that cannot be opened as one is no
// holder: the attempt fails at once, without waiting, and says what and why.
TEST_F(ProcessMutexTest, ALockFileThatCannotBeOpenedFailsAtOnceSayingWhy) {
  ASSERT_EQ(prepareAccountFolder(), "");
  struct Case {
    const char* name;
    std::function<int()> plant;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"a link", [&] { return ::symlink(root.path("elsewhere").c_str(), lockFile.c_str()); },
       "it is a symbolic link"},
      {"a folder", [&] { return ::mkdir(lockFile.c_str(), 0777); }, "it is not a regular file"},
      {"a pipe", [&] { return ::mkfifo(lockFile.c_str(), 0666); }, "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::filesystem::remove_all(lockFile);
    ASSERT_EQ(c.plant(), 0);
    const std::size_t waits = countInLog(kWaitingForTheLock);
    ProcessMutex mutex;
    EXPECT_FALSE(mutex.lock(kName));
    EXPECT_FALSE(mutex.isLocked());
    EXPECT_FALSE(mutex.waitTimedOut());
    EXPECT_EQ(countInLog(kWaitingForTheLock), waits);
    EXPECT_EQ(mutex.openFailure(), "Could not open the lock file " + lockFile + ": " + c.reason);
  }
  // Once the name is free again, the lock is taken and the failure forgotten.
  boost::filesystem::remove_all(lockFile);
  ProcessMutex mutex;
  EXPECT_TRUE(mutex.lock(kName));
  EXPECT_EQ(mutex.openFailure(), "");
}

// The lock file lies in the account's own folder: one that group or others
// may change is kept from them first; one of another account takes no lock.
TEST_F(ProcessMutexTest, TheLockFileLiesInAFolderOnlyTheAccountMayChange) {
  const std::string folder = withoutClosingSlashes(accountFolder());
  boost::filesystem::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  {
    ProcessMutex mutex;
    EXPECT_TRUE(mutex.lock(kName));
  }
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);

  // Root may give the folder to another account.
  SKIP_UNLESS_ROOT("to give a folder to another account");
  ASSERT_EQ(::chown(folder.c_str(), 61002, 61002), 0);
  ProcessMutex mutex;
  EXPECT_FALSE(mutex.lock(kName));
  EXPECT_EQ(mutex.openFailure(),
            "Could not open the lock file " + lockFile + ": The folder " + folder + " belongs to another account");
}

}  // namespace
}  // namespace corvalynth
