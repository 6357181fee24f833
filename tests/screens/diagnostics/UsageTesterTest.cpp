#include "screens/diagnostics/UsageTester.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/files/Paths.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"

namespace corvalynth::ui {
namespace {

std::wstring ownProcessName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return utf8ToWide(name);
}

TEST(FindProcessesUsing, FindsThisProcessForAFileItHoldsOpen) {
  test::TempRoot root;
  const std::string file = root.path("held.bin");
  test::writeFile(file, "core");
  EXPECT_TRUE(findProcessesUsing(file).empty());

  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const std::vector<std::wstring> names = findProcessesUsing(file);
  ::close(fd);
  EXPECT_EQ(names, std::vector<std::wstring>{ownProcessName()});
  EXPECT_TRUE(findProcessesUsing(root.path("missing")).empty());
}

TEST(FindProcessesUsing, FindsAMappedFile) {
  // This program's own executable is mapped, not held open.
  char executable[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", executable, sizeof executable - 1), 0);
  const std::vector<std::wstring> names = findProcessesUsing(executable);
  EXPECT_NE(std::find(names.begin(), names.end(), ownProcessName()), names.end());
}

// The tester with a stand-in for the process listing.
class UsageTesterTest : public ::testing::Test {
 protected:
  ProcessLister lister(std::vector<std::wstring> names) {
    return [this, names](const std::string& path) {
      testedPath = path;
      ++listings;
      return names;
    };
  }
  void count(UsageTester& tester) {
    tester.programsChanged.connect(owner, [this](const std::vector<std::wstring>& programs) {
      received.push_back(programs);
      onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
    });
  }

  test::TempRoot root;
  boost::shared_ptr<int> owner = boost::make_shared<int>();
  std::string testedPath;
  std::atomic<int> listings{0};
  std::vector<std::vector<std::wstring>> received;
  std::thread::id mainThread = std::this_thread::get_id();
  bool onMainThread = true;
};

TEST_F(UsageTesterTest, PublishesEveryTestOnTheMainThreadAndTestsAgain) {
  auto tester = boost::make_shared<UsageTester>(lister({L"Host", L"Host"}), std::chrono::milliseconds(5));
  count(*tester);
  EXPECT_TRUE(tester->getPrograms().empty());
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return received.size() >= 3; }));
  EXPECT_EQ(tester->getPrograms(), (std::vector<std::wstring>{L"Host", L"Host"}));
  EXPECT_EQ(received[0], tester->getPrograms());
  EXPECT_EQ(received[2], tester->getPrograms());  // unchanged lists are published too
  EXPECT_TRUE(onMainThread);
  EXPECT_EQ(testedPath, paths().dataFolder + "Driftcell.core/Contents/MacOS/Driftcell");
  EXPECT_EQ(testedPath, usageTestedFile());
}

TEST_F(UsageTesterTest, EveryTestRunsOnTheSameWorkerThread) {
  std::mutex mutex;
  std::set<pid_t> workers;
  auto tester = boost::make_shared<UsageTester>(
      [&](const std::string&) {
        std::lock_guard lock(mutex);
        workers.insert(::gettid());  // kernel thread ids are not handed out again soon, unlike thread handles
        return std::vector<std::wstring>{};
      },
      std::chrono::milliseconds(5));
  count(*tester);
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return received.size() >= 4; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(workers.size(), 1u) << "a new thread for each test";
}

// The first result is published one pause after the start; each further
// scan starts two pauses after the one before.
TEST_F(UsageTesterTest, ScansTwoPausesApartAndTheFirstResultAfterOnePause) {
  using Clock = std::chrono::steady_clock;
  const auto pause = std::chrono::milliseconds(60);
  std::mutex mutex;
  std::vector<Clock::time_point> scans;
  const Clock::time_point start = Clock::now();
  auto tester = boost::make_shared<UsageTester>(
      [&](const std::string&) {
        std::lock_guard lock(mutex);
        scans.push_back(Clock::now());
        return std::vector<std::wstring>{};
      },
      pause);
  Clock::time_point firstPublished;
  tester->programsChanged.connect(owner, [&](const std::vector<std::wstring>&) {
    if (received.empty()) firstPublished = Clock::now();
    received.emplace_back();
  });
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return received.size() >= 3; }));
  EXPECT_GE(firstPublished - start, pause);
  std::lock_guard lock(mutex);
  ASSERT_GE(scans.size(), 3u);
  // The lister notes its time a moment after the tester notes its own, and a
  // loaded machine can stretch that moment, so two noted times may lie closer
  // than the tester's. Measured from the start, which comes before all of
  // them, the i-th scan still comes no earlier than 2i pauses.
  for (std::size_t i = 1; i < scans.size(); ++i) EXPECT_GE(scans[i] - start, 2 * static_cast<int>(i) * pause) << i;
}

TEST_F(UsageTesterTest, DestroyingItEndsTheTestsPauseAndNothingFiresAfterwards) {
  auto tester = boost::make_shared<UsageTester>(lister({L"Host"}), std::chrono::hours(1));
  count(*tester);
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return listings.load() == 1; }));
  tester.reset();  // would wait an hour if the pause went on
  test::pumpMainLoopOnce();
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(listings.load(), 1);
}

}  // namespace
}  // namespace corvalynth::ui
