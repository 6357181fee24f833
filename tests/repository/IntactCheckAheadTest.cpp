// The check of an installed copy made ahead, against the package already in
// the download cache: its answer stands only while the package file is the
// one it checked against.
#include "repository/IntactCheckAhead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/files/FileDescriptor.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/Polling.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"
#include "zip/InstalledCopyCheck.h"
#include "zip/InstalledRecord.h"
#include "zip/ZipExtraction.h"

namespace corvalynth {
namespace {

using namespace std::chrono_literals;

// Holds the next opening of a file until the test lets it go (fanotify's
// permission events, which need CAP_SYS_ADMIN): a check that opens the file
// waits there while the test changes what the check depends on.
class OpeningHeld {
 public:
  explicit OpeningHeld(const std::string& path)
      : group_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC)) {
    if (!group_ || ::fanotify_mark(group_.get(), FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0) {
      unavailable_ = std::string("fanotify on ") + path + ": " + std::strerror(errno);
      group_.reset();
    }
  }
  ~OpeningHeld() { letGo(); }
  OpeningHeld(const OpeningHeld&) = delete;
  OpeningHeld& operator=(const OpeningHeld&) = delete;

  // Why openings cannot be held here; empty when they can.
  const std::string& unavailable() const { return unavailable_; }

  // Until the file is being opened, within the time bound.
  bool awaitOpening(std::chrono::milliseconds limit) {
    pollfd ready{group_.get(), POLLIN, 0};
    if (!group_ || ::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
    fanotify_event_metadata event{};
    if (::read(group_.get(), &event, sizeof event) != static_cast<ssize_t>(sizeof event)) return false;
    held_.reset(event.fd);
    return (event.mask & FAN_OPEN_PERM) != 0;
  }

  // Lets the held opening, and every later one, go on.
  void letGo() {
    if (held_) {
      const fanotify_response allow{held_.get(), FAN_ALLOW};
      EXPECT_EQ(::write(group_.get(), &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
      held_.reset();
    }
    group_.reset();
  }

 private:
  FileDescriptor group_;
  FileDescriptor held_;  // the file as the held opening opens it
  std::string unavailable_;
};

class IntactCheckAheadTest : public ::testing::Test {
 protected:
  IntactCheckAheadTest() {
    writePackage(zipPath, std::string(70000, 'x'));
    unzipFile(zipPath, L"Echo.vst3", target, false);
    EXPECT_TRUE(recordInstalledCopy(zipPath, L"Echo.vst3", target));
  }

  // A new copy of the same package, as a download that was not answered
  // "not modified" leaves it: the same bytes in a new file.
  void downloadPackageAgain() {
    const std::string bytes = test::readFile(zipPath);
    test::writeFile(zipPath + ".part", bytes);
    ASSERT_EQ(std::rename((zipPath + ".part").c_str(), zipPath.c_str()), 0);
  }

  // A package of the bundle with this executable.
  static void writePackage(const std::string& path, const std::string& executable) {
    test::ZipBuilder()
        .file("Echo.vst3/Contents/Info.plist", "plist", 0644)
        .file("Echo.vst3/Contents/MacOS/Echo", executable, 0755)
        .write(path);
  }

  void changeByteInPlace(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "y", 1, 1000), 1);
    ::close(fd);
  }

  test::TempRoot root;
  std::string zipPath = root.path("package.zip");
  std::string target = root.path("Echo.vst3");
};

// Until a worker has found the copy intact against the package as it is now.
bool answeredAhead(IntactCheckAhead& check) {
  return test::pollUntil([&] { return check.answeredIntact(); });
}

TEST_F(IntactCheckAheadTest, AnAnswerFoundAheadStandsWhileThePackageIsTheOneChecked) {
  IntactCheckAhead check(zipPath, L"Echo.vst3", target, false);
  ASSERT_TRUE(answeredAhead(check));
  // The copy is not looked at again: a check made now would find this change.
  changeByteInPlace(target + "/Contents/MacOS/Echo");
  ASSERT_FALSE(installedCopyIsIntact(zipPath, L"Echo.vst3", target, false));
  EXPECT_TRUE(check.matches());
}

TEST_F(IntactCheckAheadTest, ANewCopyOfThePackageHasTheInstalledCopyCheckedAgain) {
  IntactCheckAhead check(zipPath, L"Echo.vst3", target, false);
  ASSERT_TRUE(answeredAhead(check));
  changeByteInPlace(target + "/Contents/MacOS/Echo");
  downloadPackageAgain();
  EXPECT_FALSE(check.matches());
}

TEST_F(IntactCheckAheadTest, WithNothingCachedTheCopyIsCheckedAtTheTurn) {
  const std::string bytes = test::readFile(zipPath);
  ASSERT_EQ(::unlink(zipPath.c_str()), 0);
  IntactCheckAhead check(zipPath, L"Echo.vst3", target, false);
  test::writeFile(zipPath, bytes);  // the first download
  EXPECT_TRUE(check.matches());
}

// The package is replaced while the check ahead reads the installed copy
// (after it has read the package it began with): its answer was found for
// the old file, and the copy is checked again against the new one.
TEST_F(IntactCheckAheadTest, APackageReplacedWhileTheCheckAheadReadsHasTheCopyCheckedAgain) {
  SKIP_UNLESS_ROOT("to hold a file's opening with fanotify");
  const std::string installed = test::readFile(zipPath);
  // A new release, whose executable differs from the installed one (in its
  // size too).
  writePackage(root.path("new-release.zip"), std::string(70001, 'y'));
  const std::string released = test::readFile(root.path("new-release.zip"));
  const std::vector<std::pair<const char*, std::function<void()>>> replacements = {
      {"a new download renamed over it",
       [&] {
         test::writeFile(zipPath + ".part", released);
         ASSERT_EQ(std::rename((zipPath + ".part").c_str(), zipPath.c_str()), 0);
       }},
      {"rewritten in place",
       [&] {
         const FileDescriptor fd(::open(zipPath.c_str(), O_WRONLY | O_TRUNC));
         ASSERT_TRUE(fd);
         ASSERT_EQ(writeAll(fd.get(), released.data(), released.size()), 0);
       }},
  };
  for (const auto& [name, replace] : replacements) {
    SCOPED_TRACE(name);
    test::writeFile(zipPath, installed);
    ASSERT_TRUE(installedCopyIsIntact(zipPath, L"Echo.vst3", target, false));
    // Without a record of the copy, the check reads every file of it.
    boost::filesystem::remove(InstalledRecord::pathFor(target));
    OpeningHeld executable(target + "/Contents/MacOS/Echo");
    if (!executable.unavailable().empty()) GTEST_SKIP() << executable.unavailable();

    IntactCheckAhead check(zipPath, L"Echo.vst3", target, false);
    ASSERT_TRUE(executable.awaitOpening(test::eventWaitLimit())) << "the check ahead never read the installed copy";
    replace();
    executable.letGo();
    EXPECT_FALSE(check.matches());
  }
}

}  // namespace
}  // namespace corvalynth
