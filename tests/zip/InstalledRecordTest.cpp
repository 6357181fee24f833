// The check of an installed copy with this account's record of it: what the
// record vouches for is not read, everything else is, and a record that is
// not a good one of this account counts as none.
#include "zip/InstalledRecord.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <vector>

#include "tests/support/NeedsRoot.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"
#include "zip/InstalledCopyCheck.h"
#include "zip/ZipExtraction.h"

namespace corvalynth {
namespace {


class InstalledRecordTest : public ::testing::Test {
 protected:
  InstalledRecordTest() {
    test::ZipBuilder()
        .file("Echo.vst3/Contents/Info.plist", "plist", 0644)
        .file("Echo.vst3/Contents/MacOS/Echo", std::string(70000, 'x'), 0755)
        .file("Echo.vst3/Contents/Resources/Odd name 100%\n.bin", "odd", 0644)
        .link("Echo.vst3/Contents/Current", "MacOS/Echo")
        .write(zipPath);
    unzipFile(zipPath, L"Echo.vst3", target, false);
  }

  bool check() { return installedCopyMatchesRecord(zipPath, L"Echo.vst3", target); }

  // One byte of the file changed where it lies: same size, same mode.
  void changeByteInPlace(const std::string& path, char byte) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &byte, 1, 1000), 1);
    ::close(fd);
  }

  std::string recordText() { return test::readFile(InstalledRecord::pathFor(target)); }

  void writeRecord(const std::string& text, mode_t mode = 0600, uid_t owner = ::geteuid()) {
    const std::string path = InstalledRecord::pathFor(target);
    test::writeFile(path, text);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
  }

  test::TempRoot root;
  std::string zipPath = root.path("package.zip");
  std::string target = root.path("Echo.vst3");
  std::string code = target + "/Contents/MacOS/Echo";
};

// A file whose status is the recorded one counts as unchanged, unread; one
// whose change time moved is read, however else it looks the same.
TEST_F(InstalledRecordTest, OnlyFilesWhoseStatusMovedAreRead) {
  ASSERT_TRUE(recordInstalledCopy(zipPath, L"Echo.vst3", target));
  EXPECT_TRUE(check());
  changeByteInPlace(code, 'y');
  EXPECT_FALSE(check());

  // A record made of the changed copy vouches for it: it is not read...
  ASSERT_TRUE(recordInstalledCopy(zipPath, L"Echo.vst3", target));
  EXPECT_TRUE(check());
  // ...until its change time moves, by a chmod to the mode it has.
  ASSERT_EQ(::chmod(code.c_str(), 0755), 0);
  EXPECT_FALSE(check());

  // Read and found to be the package's again: the record takes the new status.
  changeByteInPlace(code, 'x');
  const std::string before = recordText();
  EXPECT_TRUE(check());
  EXPECT_NE(recordText(), before);
  // Its names, with a space, a "%" and a line feed, come back as they were.
  const InstalledRecord record = InstalledRecord::load(target);
  EXPECT_EQ(record.entries().count("Contents/Resources/Odd name 100%\n.bin"), 1u);
  EXPECT_TRUE(InstalledRecord::parse(record.serialize(target), target) == record);
}

// A record that is not a whole, well-formed one of this copy, made by this
// account, is no record: the files are read, and a changed one is found.
TEST_F(InstalledRecordTest, ARecordThatIsNotAGoodOneIsNone) {
  changeByteInPlace(code, 'y');
  ASSERT_TRUE(recordInstalledCopy(zipPath, L"Echo.vst3", target));  // vouches for the change
  const std::string good = recordText();
  struct Case {
    const char* name;
    std::string text;
    mode_t mode = 0600;
    uid_t owner = ::geteuid();
  };
  std::vector<Case> cases{
      {"not a record", "garbage\n"},
      {"cut short", good.substr(0, good.size() - 1)},
      {"of another copy", good.substr(0, good.find('\n') + 1) + "/elsewhere\n" + good.substr(good.find("\np ") + 1)},
      {"an unknown line", good + "x y\n"},
      {"a number that is none", good + "f Extra 1 2x 420 1 2 3 4 5 6 7\n"},
      {"a path out of the copy", good + "f ../Escaped 1 2 420 1 2 3 4 5 6 7\n"},
      {"a link out of the copy", good + "l Up ../../x 1 2 3 4 5 6 7\n"},
      {"a second package", good + "p Echo.vst3  0 1 2 3 4 5 6 7\n"},
      {"writable by others", good, 0666},
  };
  if (test::runsAsRoot()) cases.push_back({"of another account", good, 0600, 65534});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeRecord(c.text, c.mode, c.owner);
    EXPECT_TRUE(InstalledRecord::load(target).empty());
    EXPECT_FALSE(check());
  }
  writeRecord(good);
  EXPECT_TRUE(check());
  SKIP_UNLESS_ROOT("to give a file to another account");
}

// Presets whose package holds a top-level folder that goes elsewhere (AU
// presets): the copy matches the package without that folder, and holds
// nothing at its name; a name that merely begins like it is still expected.
// A record made with one of the two views vouches for nothing in the other.
TEST(InstalledCopyLeavingOutAFolder, MatchesThePackageWithoutIt) {
  test::TempRoot root;
  const std::string zipPath = root.path("presets.zip");
  const std::string target = root.path("Factory Presets");
  test::ZipBuilder()
      .file("Init.preset", "init")
      .file("Bass/Deep.preset", "deep")
      .file("AUPresetsOld.preset", "old")
      .folder("AUPresets/")
      .file("AUPresets/Init.aupreset", "au init")
      .file("AUPresets/Bass/Deep.aupreset", "au deep")
      .write(zipPath);
  unzipFile(zipPath, L"", target, false, UnpackedAccess::sharedData);
  const auto check = [&](const std::string& leftOut) {
    return installedCopyMatchesRecord(zipPath, L"", target, true, leftOut);
  };
  EXPECT_TRUE(check(""));
  EXPECT_FALSE(check("AUPresets")) << "what is left out is one too many";

  boost::filesystem::remove_all(target + "/AUPresets");
  EXPECT_TRUE(check("AUPresets"));
  EXPECT_EQ(InstalledRecord::load(target).package().leftOutFolder, "AUPresets");
  EXPECT_FALSE(check(""));
  EXPECT_TRUE(check("AUPresets"));

  test::writeFile(target + "/AUPresets", "planted");
  EXPECT_FALSE(check("AUPresets"));
  boost::filesystem::remove_all(target + "/AUPresets");
  boost::filesystem::remove_all(target + "/AUPresetsOld.preset");
  EXPECT_FALSE(check("AUPresets"));

  EXPECT_TRUE(packageHolds(zipPath, L"AUPresets"));
  EXPECT_TRUE(packageHolds(zipPath, L"Bass"));
  EXPECT_FALSE(packageHolds(zipPath, L"AUPresets/Pads"));
  EXPECT_FALSE(packageHolds(zipPath, L"AU"));
  EXPECT_FALSE(packageHolds(root.path("missing.zip"), L""));
}

}  // namespace
}  // namespace corvalynth
