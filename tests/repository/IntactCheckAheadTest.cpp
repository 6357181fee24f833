// The check of an installed copy made ahead, against the package already in
// the download cache: its answer stands only while the package file is the
// one it checked against.
#include "repository/IntactCheckAhead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "tests/support/Polling.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"
#include "zip/InstalledCopyCheck.h"
#include "zip/ZipExtraction.h"

namespace corvalynth {
namespace {

using namespace std::chrono_literals;

class IntactCheckAheadTest : public ::testing::Test {
 protected:
  IntactCheckAheadTest() {
    test::ZipBuilder()
        .file("Echo.vst3/Contents/Info.plist", "plist", 0644)
        .file("Echo.vst3/Contents/MacOS/Echo", std::string(70000, 'x'), 0755)
        .write(zipPath);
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
  return test::pollUntil([&] { return check.answeredIntact(); }, 10s);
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

}  // namespace
}  // namespace corvalynth
