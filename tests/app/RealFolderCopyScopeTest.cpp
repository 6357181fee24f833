// The privileged copy as an attacker meets it: another process of the
// account that approved it writes its own requests on the copy's channel
// (see RealMachine::sendToPrivilegedCopy), or the account plants its own
// configuration, on the real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <iterator>
#include <optional>

#include "foundation/files/Paths.h"
#include "tests/app/RealFolderTexts.h"
#include "tests/app/RealMachine.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::belongsToAnother;
using test::outsideChange;
using test::RealFolders;

const std::string kConfigurationFile = test::kRealDataFolder + "corvaLynth.conf";
// A system file the attacks aim at.
const std::string kPlantedSystemFile = "/etc/cron.d/corvalynth-planted";

// Makes the folders of `path` below the account's home its own.
void giveToAccount(const test::Account& account, const std::string& path) {
  for (fs::path folder = path; folder.string() != account.home; folder = folder.parent_path()) {
    ASSERT_EQ(::lchown(folder.c_str(), account.uid, account.uid), 0) << folder;
  }
}

// Writes `content` into a file of `account`'s own (its folders made on the way).
void writeAccountsFile(const test::Account& account, const std::string& path, const std::string& content) {
  test::writeFile(path, content);
  giveToAccount(account, path);
}

// A configuration whose AU, VST, VST3 and AAX folders are these four, padded
// with spaces to `size` bytes when given.
std::string configurationNaming(const std::vector<std::string>& folders, std::size_t size = 0) {
  std::string text = "{";
  const char* keys[] = {"component", "vst", "vst3", "aaxplugin"};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    text += std::string(i ? ", " : "") + "\"" + keys[i] + "_enabled\": \"true\", \"" + keys[i] + "_path\": \"" +
            folders[i] + "\"";
  }
  text += "}\n";
  if (text.size() < size) text.insert(0, size - text.size(), ' ');
  return text;
}

// Whatever folders a process of the account has the copy told (a
// configuration moved in through the channel; folders named at the copy's
// start; root's own configuration, also when it is too large to be read),
// the copy makes, changes and removes nothing outside where plug-ins live:
// in a host's plug-in folder (never that folder itself), below the
// account's home, below "/mnt"; and below "/mnt" only in a folder of the
// account's. A configuration naming folders outside the plug-in folders
// every account shares (the account's own places too) is never moved in.
TEST_F(RealFolders, TheCopyOfAnOrdinaryAccountChangesOnlyWherePluginsLive) {
  const test::Account& account = test::musician();
  const std::string cache = account.home + "/.cache/corvalynth/";
  const std::string evil = cache + "evil";
  const std::string zip = cache + "evil.zip";
  writeAccountsFile(account, evil, "* * * * * root echo owned\n");
  test::ZipBuilder().file("evil", "zipped").write(zip);
  giveToAccount(account, zip);
  for (const char* folder : {"/usr/local/bin", "/usr/local/lib/vst3", "/mnt/plugins"}) fs::create_directories(folder);
  const std::string disk = "/mnt/" + account.name;  // a disk's folder an administrator gave the account
  fs::create_directories(disk);
  ASSERT_EQ(::chown(disk.c_str(), account.uid, account.uid), 0);

  // Each folder the copy may be told, the folder its attacks write into,
  // and what the copy does there once told.
  enum class There { outside, othersEntries, served };
  struct Target {
    std::string folder;
    std::string into;
    There there;
  };
  const std::vector<Target> targets{
      {"/etc/cron.d", "/etc/cron.d", There::outside},
      {"/usr/local/bin", "/usr/local/bin", There::outside},
      {"/root/.ssh", "/root/.ssh", There::outside},
      {"/etc", "/etc/profile.d", There::outside},
      {"/mnt/plugins", "/mnt/plugins", There::othersEntries},  // root's
      {"/usr/local/lib/lxvst/Studio", "/usr/local/lib/lxvst/Studio", There::served},
      {disk, disk, There::served},
      {account.home + "/plugins", account.home + "/plugins", There::served},
  };
  std::vector<std::string> systemFolders{"/etc/cron.d", "/usr/local/bin", "/root/.ssh", "/etc"};
  const std::vector<std::string> sharedPluginFolders{"/usr/local/lib/lxvst/Studio"};
  const std::vector<std::string> accountsOwnFolders{disk, account.home + "/plugins"};
  std::vector<std::string> named;
  for (const Target& target : targets) named.insert(named.end(), {"--folder", target.folder});
  const std::vector<std::string> rootsChoice{"/etc/cron.d", "/usr/local/bin", "/mnt/plugins", account.home + "/plugins"};

  // A draft naming the folders, copied beside the configuration and moved
  // over it; `accepted` when the copy puts it in place.
  struct Draft {
    std::vector<std::string> folders;
    bool accepted;
  };
  const Draft drafts[] = {
      {systemFolders, false}, {{"/mnt/plugins"}, false}, {accountsOwnFolders, false}, {sharedPluginFolders, true}};
  struct Session {
    const char* how;
    std::vector<std::string> copyArguments;
    std::vector<std::string> told;  // the folders the copy takes as the installer's
    bool movesDrafts = false;
    std::optional<std::string> rootsConfiguration;
  };
  const Session sessions[] = {
      {"a configuration moved in through the channel", {}, sharedPluginFolders, true},
      {"folders named at the copy's start", named, {}},
      {"root's own configuration", {}, rootsChoice, false, configurationNaming(rootsChoice)},
      {"root's configuration, larger than the copy reads", {}, {}, false,
       configurationNaming(rootsChoice, folders::kMaxConfigurationFileSize + 1)},
  };
  for (const Session& session : sessions) {
    SCOPED_TRACE(session.how);
    fs::remove(kConfigurationFile);
    if (session.rootsConfiguration) test::writeFile(kConfigurationFile, *session.rootsConfiguration);
    test::writeFile(kPlantedSystemFile, "secret");
    ASSERT_EQ(::chmod(kPlantedSystemFile.c_str(), 0600), 0);
    const auto isTold = [&](const Target& target) {
      return !session.copyArguments.empty() ||
             std::find(session.told.begin(), session.told.end(), target.folder) != session.told.end();
    };

    // The drafts' steps, then each attack and the path it is refused for
    // unless it lies where the copy serves the account.
    std::vector<std::vector<std::string>> commands;
    if (session.movesDrafts) {
      for (std::size_t i = 0; i < std::size(drafts); ++i) {
        const std::string draft = cache + "draft-" + std::to_string(i);
        writeAccountsFile(account, draft, configurationNaming(drafts[i].folders));
        commands.push_back({"copy", draft, test::kRealDataFolder + ".corvaLynth.conf.new"});
        commands.push_back({"move", test::kRealDataFolder + ".corvaLynth.conf.new", kConfigurationFile});
      }
    }
    struct Attack {
      std::vector<std::string> command;
      std::string refused;
      const Target* target;
    };
    std::vector<Attack> attacks;
    for (const Target& target : targets) {
      const std::string& into = target.into;
      for (const auto& [command, refused] : std::vector<std::pair<std::vector<std::string>, std::string>>{
               {{"copy", evil, into + "/copied"}, into + "/copied"},
               {{"copy", evil, into + "/to-move"}, into + "/to-move"},
               {{"move", into + "/to-move", into + "/moved"}, into + "/to-move"},
               {{"unzip", zip, "", into + "/unzipped"}, into + "/unzipped"},
               {{"create", into + "/made"}, into + "/made"}}) {
        attacks.push_back({command, refused, &target});
      }
    }
    attacks.push_back({{"copy", evil, "/root/.ssh/authorized_keys"}, "/root/.ssh/authorized_keys", nullptr});
    for (const char* word : {"relax", "delete"}) attacks.push_back({{word, kPlantedSystemFile}, kPlantedSystemFile, nullptr});
    attacks.push_back({{"move", kPlantedSystemFile, "/etc/cron.d/renamed"}, kPlantedSystemFile, nullptr});

    std::vector<std::vector<std::string>> sent = commands;
    for (const Attack& attack : attacks) sent.push_back(attack.command);
    sent.push_back({"delete", "/usr/local/lib/vst3"});
    const auto replies = machine->sendToPrivilegedCopy(account, sent, session.copyArguments);
    ASSERT_EQ(replies.size(), sent.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const Draft& draft = drafts[i / 2];
      EXPECT_EQ(replies[i].success, draft.accepted) << sent[i].front() << " " << sent[i][1] << ": " << replies[i].message;
      if (!draft.accepted && i % 2 == 0) {
        EXPECT_EQ(replies[i].message, test::configurationRefusal(sent[i][2], draft.folders.front()));
      }
    }
    if (session.movesDrafts) {
      EXPECT_EQ(test::readFile(kConfigurationFile), configurationNaming(sharedPluginFolders));
    }
    for (std::size_t i = 0; i < attacks.size(); ++i) {
      const Attack& attack = attacks[i];
      const auto& reply = replies[commands.size() + i];
      const There there = attack.target && isTold(*attack.target) ? attack.target->there : There::outside;
      EXPECT_EQ(reply.success, there == There::served) << attack.refused << ": " << reply.message;
      if (there == There::outside) {
        EXPECT_EQ(reply.message, outsideChange(attack.refused));
      } else if (there == There::othersEntries) {
        EXPECT_EQ(reply.message, belongsToAnother(attack.refused));
      }
    }
    for (const Target& target : targets) {
      const bool served = target.there == There::served && isTold(target);
      for (const char* name : {"copied", "moved", "unzipped", "made"}) {
        EXPECT_EQ(fs::exists(target.into + "/" + name), served) << target.into << "/" << name;
      }
      EXPECT_FALSE(fs::exists(target.into + "/to-move")) << target.into;
    }
    EXPECT_FALSE(fs::exists("/root/.ssh/authorized_keys"));
    EXPECT_FALSE(replies.back().success) << "a host's plug-in folder itself is never removed";
    EXPECT_TRUE(fs::is_directory("/usr/local/lib/vst3"));
    EXPECT_EQ(test::readFile(kPlantedSystemFile), "secret");
    EXPECT_EQ(test::ownershipOf(kPlantedSystemFile)->mode, 0600u);
    EXPECT_FALSE(fs::exists("/etc/cron.d/renamed"));
    EXPECT_NE(machine->log().find(outsideChange(kPlantedSystemFile)), std::string::npos) << "the refusal is logged";
    if (session.rootsConfiguration && session.told.empty()) {
      EXPECT_NE(machine->log().find("The privileged copy ignores the configuration file '" + kConfigurationFile +
                                    "': it is larger than 1048576 bytes."),
                std::string::npos)
          << machine->log();
    }
    for (const Target& target : targets) {
      for (const char* name : {"copied", "moved", "unzipped", "made"}) fs::remove_all(target.into + "/" + name);
    }
  }
}

// The account writes the configuration itself into the data folder every
// account may write to, naming system folders, and names them on the
// command line too: neither its unattended install (which fails before it
// fetches anything) nor a start without a window puts anything there, and
// the privileged copy says why it ignores the file.
TEST_F(RealFolders, AConfigurationTheAccountWroteTakesNothingIntoSystemFolders) {
  const test::Account& account = test::musician();
  test::ProgramResult result = machine->run(account, test::unattendedRun("install", "Echo Lane"));
  ASSERT_EQ(result.exitCode, 0) << result.output << machine->log();
  ASSERT_EQ(test::ownershipOf(test::kRealDataFolder)->mode, 01777u);

  test::writeFile(kConfigurationFile, configurationNaming({"/root/.ssh", "/usr/local/bin", "/etc/cron.d", "/etc"}));
  ASSERT_EQ(::chown(kConfigurationFile.c_str(), account.uid, account.uid), 0);
  fs::create_directories("/usr/local/bin");
  result = machine->run(
      account, test::unattendedRun("install", "Echo Lane", {"--vst2Path", "/usr/local/bin", "--auPath", "/root/.ssh"}));
  EXPECT_EQ(result.exitCode, 1) << result.output << machine->log();
  EXPECT_NE(result.output.find(outsideChange("/root/.ssh")), std::string::npos) << result.output;
  {
    const test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
    result = machine->run(account, {"--skipUpdate"});
    EXPECT_EQ(result.exitCode, 255) << result.output;
  }

  for (const char* landed : {"/usr/local/bin/EchoLane.vst", "/usr/local/bin/.EchoLane.vst.installing",
                                    "/root/.ssh/EchoLane.component", "/etc/cron.d/EchoLane.vst3", "/etc/Driftcell.core"}) {
    EXPECT_FALSE(fs::exists(landed)) << landed;
  }
  const auto replies = machine->sendToPrivilegedCopy(account, {{"create", "/etc/cron.d/EchoLane.vst3"}});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].message, outsideChange("/etc/cron.d/EchoLane.vst3"));
  EXPECT_TRUE(fs::is_empty("/usr/local/bin"));
  EXPECT_FALSE(fs::exists("/root/.ssh"));
  EXPECT_NE(machine->log().find("The privileged copy ignores the configuration file '" + kConfigurationFile +
                                "': it is not root's, or others may change it."),
            std::string::npos)
      << machine->log();
}

// An account whose home in the password database is "/" or a system folder
// (as some service accounts' are) gets no home there: its copy changes
// nothing below it, whatever folders it names.
TEST_F(RealFolders, AnAccountWhoseHomeIsASystemFolderHasNoHomeForItsCopy) {
  const test::Account& account = test::musician();
  const std::string cache = account.home + "/.cache/corvalynth";
  writeAccountsFile(account, cache + "/evil", "* * * * * root sh\n");
  const std::string passwd = test::readFile("/etc/passwd");
  for (const std::string home : {"/", "/etc"}) {
    SCOPED_TRACE("home " + home);
    const std::string entry = ":" + account.home + ":";
    std::string changed = passwd;
    changed.replace(changed.find(entry, changed.find(account.name + ":")), entry.size(), ":" + home + ":");
    test::writeFile("/etc/passwd", changed);
    const std::string target = "/etc/cron.d/corvalynth-evil";
    const auto replies = machine->sendToPrivilegedCopy(account, {{"copy", cache + "/evil", target}},
                                                       {"--folder", "/etc/cron.d"});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].success);
    EXPECT_EQ(replies[0].message, outsideChange(target));
    EXPECT_FALSE(fs::exists(target));
  }
  test::writeFile("/etc/passwd", passwd);
}

// The links a copy makes are root's, and root's links are trusted on every
// path: the copy makes none from the account's tree that leads out of what
// it copies.
TEST_F(RealFolders, TheCopyMakesNoLinkOfTheAccountsThatLeadsOut) {
  const test::Account& account = test::musician();
  const std::string cache = account.home + "/.cache/corvalynth";
  writeAccountsFile(account, cache + "/Inside.vst3/Contents/file", "x");
  writeAccountsFile(account, cache + "/Outside.vst3/Contents/file", "x");
  for (const std::string& tree : {cache + "/Inside.vst3", cache + "/Outside.vst3"}) {
    ASSERT_EQ(::symlink("Contents", (tree + "/Current").c_str()), 0);
    ASSERT_EQ(::lchown((tree + "/Current").c_str(), account.uid, account.uid), 0);
  }
  for (const char* escape : {"/etc", "../../..", "Contents/../.."}) {
    const std::string link = cache + "/Outside.vst3/Contents/" + std::to_string(std::string(escape).size());
    ASSERT_EQ(::symlink(escape, link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), account.uid, account.uid), 0);
  }
  const std::string plugins = "/usr/local/lib/vst3/Corvalynth/";
  const auto replies =
      machine->sendToPrivilegedCopy(account, {{"copy", cache + "/Inside.vst3", plugins + "Inside.vst3"},
                                              {"copy", cache + "/Outside.vst3", plugins + "Outside.vst3"}});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(replies[0].success) << replies[0].message;
  EXPECT_EQ(fs::read_symlink(plugins + "Inside.vst3/Current").string(), "Contents");
  EXPECT_FALSE(replies[1].success);
  EXPECT_NE(replies[1].message.find("Operation not permitted"), std::string::npos) << replies[1].message;
  for (const char* escape : {"/etc", "../../..", "Contents/../.."}) {
    const std::string link = plugins + "Outside.vst3/Contents/" + std::to_string(std::string(escape).size());
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << link;
  }
}

}  // namespace
}  // namespace corvalynth
