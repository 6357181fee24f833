#include "foundation/files/RemoveTree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <functional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/FileDescriptor.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/CaseTimeLimit.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;

// An account that is neither root nor this process's.
constexpr uid_t kOtherAccount = 61002;

std::vector<std::string> victimNames(int count) {
  std::vector<std::string> names;
  char name[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "f%d", 1000 + i);
    names.emplace_back(name);
  }
  return names;
}

void fill(const std::string& folder, const std::vector<std::string>& names) {
  fs::create_directories(folder);
  for (const std::string& name : names) test::writeFile(folder + "/" + name, name);
}

std::size_t countEntries(const std::string& folder) {
  boost::system::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
  return count;
}

bool lexists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

void chownTree(const std::string& path, uid_t owner) {
  ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
  if (fs::is_symlink(path) || !fs::is_directory(path)) return;
  for (fs::directory_iterator it(path), end; it != end; ++it) chownTree(it->path().string(), owner);
}

struct RemoveTree : ::testing::Test {
  test::TempRoot root;
  std::string base = root.path("removal");
  void SetUp() override { fs::create_directories(base); }
};

TEST_F(RemoveTree, RemovesATreeButNeitherTheFolderALinkInsideNamesNorItsFiles) {
  fill(base + "/victim", victimNames(3));
  fill(base + "/tree/sub/deeper", victimNames(3));
  test::writeFile(base + "/tree/file", "x");
  fs::create_directory_symlink(base + "/victim", base + "/tree/sub/link");
  fs::create_directory_symlink(base + "/victim", base + "/tree/link");
  fs::create_symlink(base + "/victim/f1000", base + "/tree/sub/fileLink");
  fs::create_symlink(base + "/nowhere", base + "/tree/dangling");

  boost::system::error_code error;
  removeTree(base + "/tree", error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(lexists(base + "/tree"));
  EXPECT_EQ(countEntries(base + "/victim"), 3u);
  EXPECT_EQ(test::readFile(base + "/victim/f1000"), "f1000");
}

TEST_F(RemoveTree, ALinkAtTheNameIsRemovedItself) {
  fill(base + "/victim", victimNames(2));
  fs::create_directory_symlink(base + "/victim", base + "/link");
  boost::system::error_code error;
  removeTree(base + "/link/", error);  // a closing "/" still names the link
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(lexists(base + "/link"));
  EXPECT_EQ(countEntries(base + "/victim"), 2u);
}

TEST_F(RemoveTree, WorksFromAFolderDescriptorAndTakesFilesToo) {
  fill(base + "/tree/sub", victimNames(2));
  test::writeFile(base + "/file", "x");
  const FileDescriptor folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  boost::system::error_code error;
  removeTree(folder.get(), "tree", error);
  EXPECT_FALSE(error) << error.message();
  removeTree(folder.get(), "file", error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(countEntries(base), 0u);
}

TEST_F(RemoveTree, NothingThereIsNoErrorAndNoNameIsRefused) {
  boost::system::error_code error;
  removeTree(base + "/missing", error);
  EXPECT_FALSE(error);
  removeTree(base + "/missing/below", error);
  EXPECT_FALSE(error);
  for (const std::string& path : {std::string(), std::string("/"), base + "/..", base + "/."}) {
    removeTree(path, error);
    EXPECT_EQ(error.value(), EINVAL) << path;
  }
  const FileDescriptor folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const char* name : {"", ".", "..", "a/b"}) {
    removeTree(folder.get(), name, error);
    EXPECT_EQ(error.value(), EINVAL) << name;
  }
  EXPECT_TRUE(fs::is_directory(base));
}

// Hidden, readable, and new at each call: no account can take it first.
TEST(ForeignAsideName, HiddenReadableAndUnpredictable) {
  const std::string first = foreignAsideName("installer.old");
  ASSERT_EQ(first.rfind(".installer.old.foreign-", 0), 0u) << first;
  EXPECT_EQ(first.size(), std::string(".installer.old.foreign-").size() + 16);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef", first.rfind('-') + 1), std::string::npos) << first;
  EXPECT_NE(foreignAsideName("installer.old"), first);
  EXPECT_EQ(foreignAsideName(".TideBank.bank.installing").rfind(".TideBank.bank.installing.foreign-", 0), 0u);
}

// Another account's folder at the name, with a victim's names and a link to
// the victim inside: it goes aside whole, unentered, and frees the name.
TEST_F(RemoveTree, AFolderOfAnotherAccountGoesAsideUnentered) {
  SKIP_UNLESS_ROOT("to give a folder to another account");
  fill(base + "/victim", victimNames(3));
  for (int round = 1; round <= 2; ++round) {
    const std::string planted = base + "/.TideBank.bank.installing";
    fill(planted, victimNames(3));
    fs::create_directory_symlink(base + "/victim", planted + "/link");
    chownTree(planted, kOtherAccount);

    boost::system::error_code error;
    removeTree(planted, error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_FALSE(lexists(planted));
    const std::vector<std::string> asides = test::foreignAsidesOf(base, ".TideBank.bank.installing");
    ASSERT_EQ(asides.size(), static_cast<std::size_t>(round));
    for (const std::string& aside : asides) EXPECT_EQ(countEntries(aside), 4u) << "never entered: " << aside;
    EXPECT_EQ(countEntries(base + "/victim"), 3u);
  }
}

// Below a folder of this account, another account's folder goes aside into
// the starting folder's parent; its files and links are only unlinked.
TEST_F(RemoveTree, AnotherAccountsFolderInsideGoesAsideAndTheRestGoes) {
  SKIP_UNLESS_ROOT("to give a folder to another account");
  fill(base + "/victim", victimNames(2));
  fill(base + "/tree/mine", victimNames(2));
  fill(base + "/tree/mine/theirs", victimNames(2));
  chownTree(base + "/tree/mine/theirs", kOtherAccount);
  test::writeFile(base + "/tree/theirFile", "x");
  fs::create_directory_symlink(base + "/victim", base + "/tree/theirLink");
  chownTree(base + "/tree/theirFile", kOtherAccount);
  chownTree(base + "/tree/theirLink", kOtherAccount);

  boost::system::error_code error;
  removeTree(base + "/tree", error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(lexists(base + "/tree"));
  EXPECT_EQ(countEntries(test::foreignAsideOf(base, "theirs")), 2u);
  EXPECT_EQ(countEntries(base + "/victim"), 2u);
}

// One round of the attack: "tree/sub" holds the victim's names; another
// thread waits, on inotify, for the `trigger`th name to go from "tree/sub",
// then renames "tree/sub" away and puts a link to the victim in its place
// (and keeps doing so with whatever folder is there again, a bounded number
// of times). Returns how many of the victim's files are left; `swapped`
// tells whether the link went in while the removal ran.
std::size_t attackedRemoval(const std::string& base, int round, int trigger, int files, bool& swapped,
                            const std::function<void(const std::string&)>& remove) {
  const std::string tag = std::to_string(round);
  const std::string tree = base + "/tree-" + tag;
  const std::string sub = tree + "/sub";
  const std::string victim = base + "/victim-" + tag;
  fill(victim, victimNames(files));
  fill(sub, victimNames(files));
  test::writeFile(tree + "/other", "x");

  const FileDescriptor watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  EXPECT_TRUE(watch);
  EXPECT_GE(::inotify_add_watch(watch.get(), sub.c_str(), IN_DELETE), 0);
  std::atomic<bool> done{false};
  std::atomic<bool> linked{false};
  std::thread attacker([&] {
    int seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + test::eventWaitLimit();
    while (seen < trigger && !done && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{watch.get(), POLLIN, 0};
      if (::poll(&ready, 1, 5) <= 0) continue;
      alignas(inotify_event) char events[4096];
      const ssize_t n = ::read(watch.get(), events, sizeof events);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->mask & IN_DELETE) ++seen;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    // The first swap, then a few more with whatever is at the name.
    for (int swap = 0; swap < 5 && seen >= trigger; ++swap) {
      const std::string away = base + "/away-" + tag + "-" + std::to_string(swap);
      if (::rename(sub.c_str(), away.c_str()) != 0) break;
      if (::symlink(victim.c_str(), sub.c_str()) == 0 && !done) linked = true;
    }
  });
  remove(tree);
  done = true;
  attacker.join();
  swapped = linked;
  return countEntries(victim);
}

void expectVictimsKeepTheirFiles(const std::string& base, const std::function<void(const std::string&)>& remove,
                                 int& swaps) {
  constexpr int kFiles = 300;
  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    bool swapped = false;
    const int trigger = 1 + (round % 6) * 40;
    EXPECT_EQ(attackedRemoval(base, round, trigger, kFiles, swapped, remove), static_cast<std::size_t>(kFiles));
    if (swapped) ++swaps;
  }
}

TEST_F(RemoveTree, AFolderSwappedForALinkWhileTheRemovalIsInsideCostsTheVictimNothing) {
  int swaps = 0;
  expectVictimsKeepTheirFiles(
      base,
      [](const std::string& tree) {
        boost::system::error_code error;
        removeTree(tree, error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_FALSE(lexists(tree));
      },
      swaps);
  // The attack must have happened for the rounds to say anything.
  EXPECT_GT(swaps, 0);
}

// The same attack on the file-system library's path-based remove_all, which
// the program used before: it deletes the victim's files. Kept to show what
// the test above guards against (run with --gtest_also_run_disabled_tests).
TEST_F(RemoveTree, DISABLED_TheSameAttackOnAPathBasedRemoveAllCostsTheVictimFiles) {
  int swaps = 0;
  expectVictimsKeepTheirFiles(
      base,
      [](const std::string& tree) {
        boost::system::error_code ignored;
        fs::remove_all(tree, ignored);
      },
      swaps);
}

}  // namespace
}  // namespace corvalynth
