#include "foundation/files/FileWatcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/loop/Timer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FuseFolder.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

using Log = std::vector<std::string>;

void setModificationTime(const std::string& path, time_t seconds, long nanoseconds = 0) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class FileWatcherTest : public ::testing::Test {
 protected:
  test::TempRoot root;
  std::string file = root.path("watched/file.conf");
  EventOwner owner = boost::make_shared<int>(0);
  Log log;

  // Records each change as "<name>:<file name>".
  void record(FileWatcher& watcher, const std::string& name) {
    watcher.changed.connect(owner, [this, name](const boost::filesystem::path& path) {
      log.push_back(name + ":" + path.filename().string());
    });
  }

  // One poll; the changes it reported.
  Log poll() {
    log.clear();
    detail::pollFileWatchers();
    return log;
  }
};

TEST_F(FileWatcherTest, ReportsChangeDeletionAndRecreationOnce) {
  test::writeFile(file, "a");
  setModificationTime(file, 1000);
  FileWatcher watcher;
  record(watcher, "w");
  watcher.watch(file);
  EXPECT_EQ(poll(), Log{});

  setModificationTime(file, 2000);
  EXPECT_EQ(poll(), Log{"w:file.conf"});
  EXPECT_EQ(poll(), Log{});

  test::writeFile(file, "b");  // another write within the same whole second
  setModificationTime(file, 2000, 600'000'000);
  EXPECT_EQ(poll(), Log{});

  ASSERT_EQ(unlink(file.c_str()), 0);
  EXPECT_EQ(poll(), Log{"w:file.conf"});
  EXPECT_EQ(poll(), Log{});

  test::writeFile(file, "c");
  setModificationTime(file, 3000);
  EXPECT_EQ(poll(), Log{"w:file.conf"});
}

TEST_F(FileWatcherTest, BaselineIsTakenByWatch) {
  FileWatcher missing;
  record(missing, "missing");
  missing.watch(file);
  EXPECT_EQ(poll(), Log{});
  test::writeFile(file, "a");
  EXPECT_EQ(poll(), Log{"missing:file.conf"});

  // A change between watch and the first poll is reported by that poll.
  const std::string other = root.path("watched/other.conf");
  test::writeFile(other, "a");
  setModificationTime(other, 1000);
  FileWatcher early;
  record(early, "early");
  early.watch(other);
  setModificationTime(other, 2000);
  EXPECT_EQ(poll(), Log{"early:other.conf"});
}

TEST_F(FileWatcherTest, WatchersOfOnePathInRegistrationOrderAndRewatching) {
  const std::string first = root.path("watched/first.conf");
  test::writeFile(first, "a");
  test::writeFile(file, "a");
  FileWatcher a, b, c;
  record(a, "a");
  record(b, "b");
  record(c, "c");
  b.watch(file);
  c.watch(first);
  a.watch(file);
  c.watch(file);  // leaves first.conf
  poll();

  setModificationTime(first, 1000);
  setModificationTime(file, 1000);
  EXPECT_EQ(poll(), (Log{"b:file.conf", "a:file.conf", "c:file.conf"}));

  b.unwatch();
  b.unwatch();
  setModificationTime(file, 2000);
  EXPECT_EQ(poll(), (Log{"a:file.conf", "c:file.conf"}));
}

TEST_F(FileWatcherTest, HandlersMayDestroyAndRegisterWatchers) {
  test::writeFile(file, "a");
  auto self = std::make_unique<FileWatcher>();
  auto first = std::make_unique<FileWatcher>();
  auto second = std::make_unique<FileWatcher>();
  auto added = std::make_unique<FileWatcher>();
  record(*self, "self");
  self->changed.connect(owner, [&](const boost::filesystem::path&) { self.reset(); });
  record(*self, "self-after");  // ends with its watcher
  record(*first, "first");
  bool addedWatches = false;
  first->changed.connect(owner, [&](const boost::filesystem::path&) {
    second.reset();
    if (!addedWatches) added->watch(file);
    addedWatches = true;
  });
  record(*second, "second");
  record(*added, "added");
  for (FileWatcher* watcher : {self.get(), first.get(), second.get()}) watcher->watch(file);
  poll();

  setModificationTime(file, 1000);
  EXPECT_EQ(poll(), (Log{"self:file.conf", "first:file.conf"}));
  EXPECT_FALSE(self);
  EXPECT_FALSE(second);

  // The watcher registered by a handler waits for the next poll.
  setModificationTime(file, 2000);
  EXPECT_EQ(poll(), (Log{"first:file.conf", "added:file.conf"}));
}

TEST_F(FileWatcherTest, NotificationsRunThePollOnTheMainLoop) {
  test::writeFile(file, "a");
  FileWatcher watcher;
  record(watcher, "w");
  watcher.watch(file);
  FileWatcher::startPolling();
  FileWatcher::startPolling();  // a second start replaces the first
  setModificationTime(file, 1000);
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return !log.empty(); }));
  EXPECT_EQ(log, Log{"w:file.conf"});

  FileWatcher::stopPolling();
  setModificationTime(file, 2000);
  // A one-shot of 1200 ms outlasts two turns of the fallback poll.
  Timer probe;
  bool done = false;
  probe.fired.then(owner, [&] { done = true; });
  probe.start(1200, false);
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return done; }));
  EXPECT_EQ(log, Log{"w:file.conf"});
}

// A folder that does not exist yet is polled until it can be watched; a
// rewrite through a temporary file and a rename is then seen by notification.
TEST_F(FileWatcherTest, FolderCreatedLaterAndRenamedRewrites) {
  const std::string later = root.path("later/sub/file.conf");
  FileWatcher watcher;
  record(watcher, "w");
  watcher.watch(later);
  FileWatcher::startPolling();
  test::writeFile(later, "a");
  setModificationTime(later, 1000);
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return !log.empty(); }));
  EXPECT_EQ(log, Log{"w:file.conf"});

  const std::string temporary = root.path("later/sub/file.conf.tmp");
  test::writeFile(temporary, "b");
  setModificationTime(temporary, 2000);
  ASSERT_EQ(rename(temporary.c_str(), later.c_str()), 0);
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return log.size() == 2; }));
  EXPECT_EQ(log, (Log{"w:file.conf", "w:file.conf"}));
  FileWatcher::stopPolling();
}

// Each way another process changes the file is noticed without the timer:
// the folder is watched, so only a notification can run the comparison.
TEST_F(FileWatcherTest, NotificationsCoverEveryKindOfChange) {
  test::writeFile(file, "a");
  setModificationTime(file, 1000);
  FileWatcher watcher;
  record(watcher, "w");
  watcher.watch(file);
  FileWatcher::startPolling();
  auto reported = [&](const char* what) {
    const bool seen = test::pumpMainLoopUntil([&] { return !log.empty(); });
    EXPECT_TRUE(seen) << what;
    EXPECT_EQ(log, Log{"w:file.conf"}) << what;
    log.clear();
  };

  // A write whose file stays open.
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "b", 1), 1);
  reported("write without close");
  close(fd);
  setModificationTime(file, 2000);
  reported("time set as touch -d does");

  // The folder removed and made again: followed again once it exists.
  const std::string folder = root.path("watched");
  ASSERT_EQ(std::system(("rm -r '" + folder + "'").c_str()), 0);
  reported("folder removed");
  test::writeFile(file, "c");
  setModificationTime(file, 3000);
  reported("file made again in a new folder");
  setModificationTime(file, 4000);
  reported("time set in the new folder");
  FileWatcher::stopPolling();
}

TEST(FileWatcherFileSystems, NetworkClusterAndFuseFileSystemsArePolled) {
  struct Case {
    unsigned long type;
    bool polled;
  };
  const Case cases[] = {
      {NFS_SUPER_MAGIC, true},   {SMB_SUPER_MAGIC, true},   {SMB2_SUPER_MAGIC, true},
      {CIFS_SUPER_MAGIC, true},  {V9FS_MAGIC, true},        {FUSE_SUPER_MAGIC, true},
      {CEPH_SUPER_MAGIC, true},  {AFS_SUPER_MAGIC, true},   {CODA_SUPER_MAGIC, true},
      {OCFS2_SUPER_MAGIC, true}, {0x0BD00BD0, true},  // Lustre
      {EXT4_SUPER_MAGIC, false}, {TMPFS_MAGIC, false},      {BTRFS_SUPER_MAGIC, false},
      {XFS_SUPER_MAGIC, false},  {OVERLAYFS_SUPER_MAGIC, false}, {MSDOS_SUPER_MAGIC, false},
      {0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(detail::changesGoUnnotifiedOn(c.type), c.polled);
  }
}

// A watched file on a FUSE file system that shows another folder, as a
// network file system shows the server's disk: another process changes the
// file there, which no notification on the mount tells. The poll every
// 500 ms sees it. (The file system's server is a thread of this process.)
class FileWatcherOnFuse : public FileWatcherTest {};

TEST_F(FileWatcherOnFuse, AFileChangedByAnotherProcessIsSeen) {
  if (const auto reason = test::FuseFolder::unavailableReason()) GTEST_SKIP() << *reason;
  const std::string backing = root.path("server");
  const std::string mounted = root.path("mounted");
  test::writeFile(backing + "/file.conf", "a");
  setModificationTime(backing + "/file.conf", 1000);
  boost::filesystem::create_directories(mounted);
  test::FuseFolder fuse(backing, mounted);

  FileWatcher watcher;
  record(watcher, "w");
  watcher.watch(mounted + "/file.conf");
  FileWatcher::startPolling();
  // What is ready now (notifications about earlier cases' folders, which
  // run a poll) is done before the change: only a later poll can see it.
  test::pumpMainLoopOnce();
  ASSERT_EQ(test::runProgram({"touch", "-d", "@2000", backing + "/file.conf"}), 0);
  EXPECT_TRUE(test::pumpMainLoopUntil([&] { return !log.empty(); }));
  EXPECT_EQ(log, Log{"w:file.conf"});
  FileWatcher::stopPolling();
}

}  // namespace
}  // namespace corvalynth
