// What the privileged copy leaves behind when a command of its account
// fails, on the real folders (see RealMachine.h): a process of the account
// sends the copy a damaged package or a source it cannot copy whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;
using Command = std::vector<std::string>;

// The account's own folder of downloads and drafts, which its copy reads from.
std::string madeCacheOf(const test::Account& account) {
  const std::string cache = account.home + "/.cache/corvalynth";
  test::runAs(account, "mkdir -p " + cache);
  return cache;
}

// A package whose member declares a kilobyte and inflates to megabytes is
// damaged: the copy refuses it and leaves nothing of it, neither at the
// target's name nor in the folder it was unpacked into beside it.
TEST_F(RealFolders, TheCopyRefusesAPackageMemberLargerThanItDeclares) {
  const test::Account& account = test::musician();
  const std::string zip = madeCacheOf(account) + "/Swell.zip";
  const std::string member = "Swell.vst3/Contents/x86_64-linux/Swell.so";
  constexpr std::uint32_t kDeclared = 1000;
  test::ZipBuilder().file(member, std::string(std::size_t{8} << 20, '\0')).write(zip);
  std::string bytes = test::readFile(zip);
  test::declareSize(bytes, member, kDeclared);
  test::writeFile(zip, bytes);
  ASSERT_EQ(::chown(zip.c_str(), account.uid, account.uid), 0);

  const std::string target = test::kRealVst3Folder + "Swell.vst3";
  const auto replies = machine->sendToPrivilegedCopy(account, {Command{"unzip", zip, "Swell.vst3", target}});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].success);
  EXPECT_NE(replies[0].message.find("Unknown error unzipping '" + member + "' from '" + target + "'"),
            std::string::npos)
      << replies[0].message;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_empty(test::kRealVst3Folder));
}

// A copy that fails midway, at a file of the account that the account
// cannot read or at a tree too deep to walk, leaves nothing it made: no new
// bundle, and in a bundle folder that was there only what was there.
TEST_F(RealFolders, AFailedCopyLeavesNothingItMade) {
  const test::Account& account = test::musician();
  const std::string cache = madeCacheOf(account);
  test::runAs(account, "cd " + cache +
                           " && mkdir -p draft/Contents/Resources/locked && echo code > draft/Contents/code"
                           " && echo data > draft/Contents/Resources/data"
                           " && echo secret > draft/Contents/Resources/locked/secret"
                           " && chmod 000 draft/Contents/Resources/locked/secret"
                           " && mkdir deep && cd deep && for i in $(seq 300); do mkdir d && cd d; done && echo x > f");
  const std::string kept = test::kRealVst3Folder + "Kept.vst3";
  test::writeFile(kept + "/old", "what was there\n");

  const auto replies = machine->sendToPrivilegedCopy(
      account, {Command{"copy", cache + "/draft", test::kRealVst3Folder + "Draft.vst3"},
                Command{"copy", cache + "/draft", kept}, Command{"copy", cache + "/deep", test::kRealVst3Folder + "Deep.vst3"}});
  ASSERT_EQ(replies.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(replies[i].success) << i;
    EXPECT_EQ(replies[i].message.rfind("Cannot read '" + cache + "/draft/Contents/Resources/locked/secret': ", 0), 0u)
        << replies[i].message;
  }
  EXPECT_FALSE(replies[2].success);
  EXPECT_NE(replies[2].message.find("The folder tree is too deep"), std::string::npos) << replies[2].message;

  EXPECT_FALSE(fs::exists(fs::symlink_status(test::kRealVst3Folder + "Draft.vst3")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(test::kRealVst3Folder + "Deep.vst3")));
  std::vector<std::string> inKept;
  for (fs::recursive_directory_iterator it(kept), end; it != end; ++it) inKept.push_back(it->path().string());
  EXPECT_EQ(inKept, std::vector<std::string>{kept + "/old"});
}

// The account's process sets a file size limit before it starts its copy,
// which inherits it, and has the copy copy a bundle with a file larger than
// the limit: the write past the limit fails the copy, which leaves nothing
// it made, instead of ending the copy with a signal halfway through.
TEST_F(RealFolders, ACopyTheAccountsFileSizeLimitCutsShortLeavesNothingItMade) {
  const test::Account& account = test::musician();
  const std::string cache = madeCacheOf(account);
  const std::uintmax_t limit = test::fileSizeLimitAboveTheLog();
  test::runAs(account, "cd " + cache + " && mkdir -p draft/Contents && echo code > draft/Contents/code && head -c " +
                           std::to_string(2 * limit) + " /dev/zero > draft/Contents/large");

  const std::string target = test::kRealVst3Folder + "Draft.vst3";
  const auto replies = machine->sendToPrivilegedCopy(account, {Command{"copy", cache + "/draft", target}}, {},
                                                     test::underFileSizeLimit(limit));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].success);
  EXPECT_NE(replies[0].message.find("File too large"), std::string::npos) << replies[0].message;
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
}

}  // namespace
}  // namespace corvalynth
