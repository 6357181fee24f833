/*
 * Checks how AffiliateManager handles the tag. detect takes the first argument wrapped in
 * parentheses and stores it in the affiliate file as a four-byte little-endian length followed by
 * UTF-8 bytes. Without such an argument, it reads the tag back from that file. A file that is cut
 * short, has an oversized length or can be changed by other accounts gives the empty tag and logs
 * a warning. A file that cannot be written still leaves the detected tag in memory. Each test runs
 * in a temporary root whose user data folder the fixture creates.
 */
#include "server/AffiliateManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

class AffiliateManagerTest : public ::testing::Test {
 protected:
  AffiliateManagerTest() { boost::filesystem::create_directories(paths().userDataFolder); }

  static std::string affiliateFile() { return test::readFile(affiliateFilePath(paths())); }
  // Builds the expected file bytes: the tag length as four little-endian bytes, then the tag
  // itself; "old" becomes 03 00 00 00 followed by o, l, d.
  static std::string record(const std::string& tag) {
    const auto n = static_cast<std::uint32_t>(tag.size());
    return std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF), static_cast<char>(n >> 16 & 0xFF),
                       static_cast<char>(n >> 24)} +
           tag;
  }
  static std::wstring logged() { return readLogFile(); }

  test::TempRoot root;
  AffiliateManager manager;
};

TEST_F(AffiliateManagerTest, TheFirstArgumentInParenthesesIsTheTag) {
  const struct {
    std::vector<std::wstring> arguments;
    std::wstring tag;
  } cases[] = {
      {{L"--quiet", L"sync", L"(summer)"}, L"summer"},
      {{L"(a)", L"(b)"}, L"a"},
      {{L"(", L"x)", L"(y", L"()"}, L""},
      {{L"(\u00e9t\u00e9 \u266a)"}, L"\u00e9t\u00e9 \u266a"},
  };
  // An argument counts only when it starts with ( and ends with ). In the third case, (, x) and (y
  // are passed over, and () gives the empty tag, which replaces old in the file.
  for (const auto& c : cases) {
    test::writeFile(affiliateFilePath(paths()), record("old"));
    manager.detect(c.arguments);
    EXPECT_EQ(manager.tag(), c.tag);
    EXPECT_EQ(affiliateFile(), record(wideToUtf8(c.tag)));

    // A manager given no tag argument reads back the tag just written.
    AffiliateManager later;
    later.detect({L"--quiet"});
    EXPECT_EQ(later.tag(), c.tag);
  }
  struct stat info {};
  ASSERT_EQ(stat(affiliateFilePath(paths()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u) << "no other account may change the tag";
  // None of these cases logs anything.
  EXPECT_EQ(logged(), L"");
}

TEST_F(AffiliateManagerTest, WithoutATagTheFileIsReadOrCreatedEmpty) {
  manager.detect({L"--skipUpdate"});
  EXPECT_EQ(manager.tag(), L"");
  // With no file and no tag argument, a record of length 0 is created.
  EXPECT_EQ(affiliateFile(), std::string(4, '\0'));

  test::writeFile(affiliateFilePath(paths()), record("summer") + "trailing bytes");
  boost::filesystem::last_write_time(affiliateFilePath(paths()), 1000000000);
  // Bytes after the record are ignored. Reading leaves the file's modification time as it was set.
  AffiliateManager reader;
  reader.detect({});
  EXPECT_EQ(reader.tag(), L"summer");
  EXPECT_EQ(boost::filesystem::last_write_time(affiliateFilePath(paths())), 1000000000);  // not rewritten
}

TEST_F(AffiliateManagerTest, BadFilesGiveTheEmptyTag) {
  const std::string cases[] = {
      record("summer").substr(0, 8),             // shorter than its length says
      std::string("\xFF\xFF\xFF\xFF" "abc", 7),  // a forged length of 4 GiB
      std::string("\x05\x00", 2),                // a cut length field
  };
  for (const std::string& bytes : cases) {
    test::writeFile(affiliateFilePath(paths()), bytes);
    AffiliateManager reader;
    reader.detect({L"--quiet"});
    EXPECT_EQ(reader.tag(), L"");
    // A bad file is left exactly as it was found.
    EXPECT_EQ(affiliateFile(), bytes);
  }
  const std::wstring log = logged();
  std::size_t warnings = 0;
  // Counts every occurrence of the warning; the total must equal the number of cases.
  for (std::size_t at = log.find(L":WARN] Could not load affiliate file: "); at != std::wstring::npos;
       at = log.find(L":WARN] Could not load affiliate file: ", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, std::size(cases));
}

// The tag goes with the account's requests: a record that another account
// wrote, or may have changed, is ignored and said so, and a new tag replaces
// it.
TEST_F(AffiliateManagerTest, ARecordAnotherAccountMayHaveWrittenIsIgnored) {
  const std::string file = affiliateFilePath(paths());
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  // "nobody" (65534) is a member of its own group.
  for (const Case& c : {Case{"another account's", 12345, 12345, 0644},
                        Case{"writable by all", ::geteuid(), ::getegid(), 0666},
                        Case{"writable by a group with another member", ::geteuid(), 65534, 0664}}) {
    SCOPED_TRACE(c.name);
    // Cases whose owner or group this process cannot set are passed over.
    if (!test::mayGiveTo(c.owner, c.group)) continue;
    test::writeFile(file, record("planted"));
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    AffiliateManager reader;
    reader.detect({L"--quiet"});
    EXPECT_EQ(reader.tag(), L"");
    EXPECT_NE(logged().find(L":WARN] Ignoring \"affiliate\": it belongs to another account or others may change it.\n"),
              std::wstring::npos);

    // A new tag argument then replaces the ignored record, and a later reader accepts the file
    // this account wrote.
    manager.detect({L"(mine)"});
    AffiliateManager later;
    later.detect({});
    EXPECT_EQ(later.tag(), L"mine");
  }
  // This comes after the loop, so every case that could be set up has already run before the root
  // requirement is reported.
  SKIP_UNLESS_ROOT("to give a file to another account or group");
}

TEST_F(AffiliateManagerTest, AFileThatCannotBeWrittenKeepsTheDetectedTag) {
  // A directory created inside the affiliate path makes that path a directory, so the file can
  // neither be saved nor loaded there.
  boost::filesystem::create_directories(affiliateFilePath(paths()) + "/in-the-way");
  manager.detect({L"(spring)"});
  EXPECT_EQ(manager.tag(), L"spring");
  EXPECT_NE(logged().find(L":WARN] Could not save affiliate file: "), std::wstring::npos);

  AffiliateManager reader;
  reader.detect({});
  // Loading fails as well, so a new manager ends up with the empty tag.
  EXPECT_EQ(reader.tag(), L"");
  EXPECT_NE(logged().find(L":WARN] Could not load affiliate file: "), std::wstring::npos);
}

}  // namespace
}  // namespace corvalynth
