#include "privileged/CommandScope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

constexpr uid_t kMusician = 12345;
constexpr uid_t kNoAccount = static_cast<uid_t>(-1);

// A privileged copy started by an account, told (at its start and by its
// configuration) to use the machine's own folders. Nothing is written
// there: the paths are only judged.
class CopyScope : public ::testing::Test {
 protected:
  void SetUp() override { detail::reloadPaths(); }
  void TearDown() override {
    stopLimitingCommands();
    setConfiguredFoldersReader({});
    setStartingAccount(kNoAccount);
    detail::reloadPaths();
  }

  void startCopyFor(uid_t account, const std::vector<std::string>& named, const std::vector<std::string>& configured) {
    setConfiguredFoldersReader([configured] { return configured; });
    limitCommandsToInstallationFolders(named, {});
    setStartingAccount(account);
    takeConfiguredFolders();
  }

  // Whether the copy would make, change or remove something at `path`.
  static std::vector<bool> servedUses(const std::string& path) {
    std::vector<bool> served;
    const std::optional<std::string> location = commandLocation(path, false);
    for (const ScopeUse use : {ScopeUse::makeFolder, ScopeUse::change, ScopeUse::remove}) {
      served.push_back(location && isInScope(*location, use));
    }
    return served;
  }

  test::TempRoot root;
};

// Whatever folders its start and its configuration name, a copy that serves
// an ordinary account acts only where plug-ins live: in and below the
// hosts' folders, below the account's home, "/media" and "/mnt"; judged
// where the path leads.
TEST_F(CopyScope, AnOrdinaryAccountsCopyActsOnlyWherePluginsLive) {
  const std::string home = root.home();
  const std::string link = home + "/plugins";  // this account's link into a system folder
  ASSERT_EQ(::symlink("/usr/bin", link.c_str()), 0);
  startCopyFor(kMusician,
               {"/usr/lib/x86_64-linux-gnu", "/usr/bin", "/usr/sbin", "/var/spool/cron", "/usr/lib/vst3/Studio",
                "/media/disk", "/home/corvaguest/plugins", "/mnt", link, home + "/own"},
               {"/etc", "/etc/cron.d", "/root/.ssh", "/usr/local/bin", "/usr/lib/lv2/Studio"});
  const std::vector<bool> none{false, false, false};
  const std::vector<bool> all{true, true, true};
  const struct {
    std::string path;
    std::vector<bool> served;  // make a folder, change, remove
  } cases[] = {
      {"/usr/lib/x86_64-linux-gnu/libc.so.6", none},
      {"/usr/bin/env", none},
      {"/usr/sbin/corvalynth", none},
      {"/etc/cron.d/corvalynth", none},
      {"/etc/passwd", none},
      {"/etc", none},
      {"/root/.ssh/authorized_keys", none},
      {"/usr/local/bin/corvalynth", none},
      {"/var/spool/cron/root", none},
      {link + "/env", none},  // leads into "/usr/bin"
      {"/home/corvaguest/plugins/Echo.vst3", none},
      {home, none},
      {"/mnt", none},
      {"/usr/lib/vst3/Studio/Echo.vst3", all},
      {"/usr/lib/lv2/Studio/Echo.lv2", all},
      {"/media/disk/Echo.vst3", all},
      {"/mnt/Echo.vst3", all},
      {home + "/own/Echo.vst3", all},
  };
  for (const auto& c : cases) EXPECT_EQ(servedUses(c.path), c.served) << c.path;
}

// A copy that serves root keeps to the folders it is told, wherever they are.
TEST_F(CopyScope, RootsCopyActsInTheFoldersItIsTold) {
  startCopyFor(0, {"/usr/local/bin"}, {"/etc/cron.d"});
  EXPECT_EQ(servedUses("/usr/local/bin/corvalynth"), std::vector<bool>({true, true, true}));
  EXPECT_EQ(servedUses("/etc/cron.d/corvalynth"), std::vector<bool>({true, true, true}));
  EXPECT_EQ(servedUses("/etc/passwd"), std::vector<bool>({false, false, false}));
}

}  // namespace
}  // namespace corvalynth
