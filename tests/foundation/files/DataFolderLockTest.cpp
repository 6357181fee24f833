#include "foundation/files/DataFolderLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;

const std::string kHelper = FOUNDATION_TEST_HELPER;
constexpr wchar_t kWaiting[] = L"Waiting for another installation to finish.";

// Whether another process holds the data folder's lock (asked of a helper).
bool lockedElsewhere() {
  return test::runProcess({kHelper, "try-folder-lock"}) == 1;
}

std::size_t countOf(const std::wstring& text, const std::wstring& needle) {
  std::size_t count = 0;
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
};

TEST_F(DataFolderLockTest, ExcludesOtherProcessesAndIsCountedWithinTheProcess) {
  EXPECT_FALSE(lockedElsewhere());
  std::optional<DataFolderLock> first;
  first.emplace();
  EXPECT_TRUE(first->ownsLock());
  EXPECT_TRUE(lockedElsewhere());

  // One descriptor of the folder itself, closed when another program starts.
  const std::vector<std::string> flags = descriptorFlagsOf(folder);
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_NE(std::stoul(flags[0], nullptr, 8) & O_CLOEXEC, 0u);

  // A second holder in this process shares it; the last one releases it.
  {
    DataFolderLock second(DataFolderLock::Mode::tryOnly);
    EXPECT_TRUE(second.ownsLock());
    first.reset();
    EXPECT_TRUE(lockedElsewhere());
  }
  EXPECT_FALSE(lockedElsewhere());
  EXPECT_TRUE(descriptorFlagsOf(folder).empty());
}

TEST_F(DataFolderLockTest, WaitsOnceLoggedForAnotherProcessWhileATryReturnsAtOnce) {
  test::ChildProcess holder({kHelper, "folder-lock"}, true);
  ASSERT_EQ(holder.readLine(std::chrono::seconds(20)), std::optional<std::string>("locked"));

  {
    DataFolderLock attempt(DataFolderLock::Mode::tryOnly);
    EXPECT_FALSE(attempt.ownsLock());
  }
  std::atomic<bool> owned{false};
  std::thread waiter([&] {
    DataFolderLock lock;
    owned = lock.ownsLock();
  });
  ASSERT_TRUE(test::pumpMainLoopUntil([] { return readLogFile().find(kWaiting) != std::wstring::npos; },
                                      std::chrono::seconds(20)));
  // While a thread waits, a try on another thread does not wait behind it.
  {
    DataFolderLock attempt(DataFolderLock::Mode::tryOnly);
    EXPECT_FALSE(attempt.ownsLock());
  }
  EXPECT_FALSE(owned);
  holder.terminate();
  waiter.join();
  EXPECT_TRUE(owned);
  EXPECT_EQ(countOf(readLogFile(), kWaiting), 1u);
}

TEST_F(DataFolderLockTest, AWaitForAHolderThatNeverLetsGoEndsWithAnError) {
  test::ChildProcess holder({kHelper, "folder-lock"}, true);
  ASSERT_EQ(holder.readLine(std::chrono::seconds(20)), std::optional<std::string>("locked"));
  const auto limit = DataFolderLock::waitLimit.exchange(std::chrono::milliseconds(300));
  try {
    DataFolderLock lock;
    ADD_FAILURE() << "the lock was granted";
  } catch (const std::system_error& error) {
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
  fs::create_directory_symlink(elsewhere, folder);
  EXPECT_THROW(DataFolderLock(), std::system_error);
  fs::remove(folder);
  EXPECT_THROW(DataFolderLock(DataFolderLock::Mode::tryOnly), std::system_error);
}

}  // namespace
}  // namespace corvalynth
