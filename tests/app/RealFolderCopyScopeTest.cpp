// The privileged copy as an attacker meets it: another process of the
// account that approved it writes its own requests on the copy's channel
// (see RealMachine::sendToPrivilegedCopy), on the real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "tests/app/RealMachine.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

// Writes `content` into a file of `account`'s own (its folders made on the way).
void writeAccountsFile(const test::Account& account, const std::string& path, const std::string& content) {
  test::writeFile(path, content);
  for (fs::path folder = path; folder.string() != account.home; folder = folder.parent_path()) {
    ASSERT_EQ(::lchown(folder.c_str(), account.uid, account.uid), 0) << folder;
  }
}

// A configuration draft that names system folders as plug-in folders, moved
// over the configuration through the channel, does not widen where the copy
// writes: nothing lands in the system's folders.
TEST_F(RealFolders, AConfigurationThroughTheChannelDoesNotTakeTheCopyIntoSystemFolders) {
  const test::Account& account = test::musician();
  const test::ProgramResult first = machine->run(account, test::unattendedRun("install", "Echo Lane"));
  ASSERT_EQ(first.exitCode, 0) << first.output << machine->log();

  const std::string cache = account.home + "/.cache/corvalynth/";
  writeAccountsFile(account, cache + "draft",
                    "{\"vst3_enabled\": \"true\", \"vst3_path\": \"/etc/cron.d\",\n"
                    " \"vst_enabled\": \"true\", \"vst_path\": \"/usr/local/bin\"}\n");
  writeAccountsFile(account, cache + "evil", "* * * * * root echo owned\n");
  fs::create_directories("/usr/local/bin");

  const auto replies = machine->sendToPrivilegedCopy(
      account, {{"copy", cache + "draft", test::kRealDataFolder + ".corvaLynth.conf.new"},
                {"move", test::kRealDataFolder + ".corvaLynth.conf.new", test::kRealDataFolder + "corvaLynth.conf"},
                {"copy", cache + "evil", "/etc/cron.d/corvalynth-evil"},
                {"copy", cache + "evil", "/usr/local/bin/evil"}});
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_FALSE(replies[2].success) << replies[2].message;
  EXPECT_FALSE(replies[3].success) << replies[3].message;
  EXPECT_FALSE(fs::exists("/etc/cron.d/corvalynth-evil"));
  EXPECT_FALSE(fs::exists("/usr/local/bin/evil"));
  fs::remove("/etc/cron.d/corvalynth-evil");
}

}  // namespace
}  // namespace corvalynth
