// The privileged copy as an attacker meets it: another process of the
// account that approved it writes its own requests on the copy's channel
// (see RealMachine::sendToPrivilegedCopy), or the account plants its own
// configuration, on the real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "foundation/files/Paths.h"
#include "tests/app/RealMachine.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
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

std::string outsideChange(const std::string& path) {
  return "Cannot change '" + path + "': it lies outside the installation folders. Please check installation folders.";
}

// Whatever folders a process of the account has the copy told (a
// configuration moved in through the channel; folders named at the copy's
// start; root's own configuration, when it is too large to be read), the
// copy makes, changes and removes nothing outside where plug-ins live: in a
// host's plug-in folder (never that folder itself), below the account's
// home, below "/mnt".
TEST_F(RealFolders, TheCopyOfAnOrdinaryAccountChangesOnlyWherePluginsLive) {
  const test::Account& account = test::musician();
  const std::string cache = account.home + "/.cache/corvalynth/";
  const std::string evil = cache + "evil";
  const std::string zip = cache + "evil.zip";
  writeAccountsFile(account, evil, "* * * * * root echo owned\n");
  test::ZipBuilder().file("evil", "zipped").write(zip);
  giveToAccount(account, zip);
  for (const char* folder : {"/usr/local/bin", "/usr/local/lib/vst3"}) fs::create_directories(folder);

  // Each folder the copy is told, and the folder its attacks write into.
  struct Target {
    std::string folder;
    std::string into;
    bool wherePluginsLive;
  };
  const std::vector<Target> targets{
      {"/etc/cron.d", "/etc/cron.d", false},
      {"/usr/local/bin", "/usr/local/bin", false},
      {"/root/.ssh", "/root/.ssh", false},
      {"/etc", "/etc/profile.d", false},
      {"/usr/local/lib/lxvst/Studio", "/usr/local/lib/lxvst/Studio", true},
      {"/mnt/plugins", "/mnt/plugins", true},
      {account.home + "/plugins", account.home + "/plugins", true},
  };
  std::vector<std::string> systemFolders;
  std::vector<std::string> pluginFolders;
  std::vector<std::string> named;
  for (const Target& target : targets) {
    (target.wherePluginsLive ? pluginFolders : systemFolders).push_back(target.folder);
    named.insert(named.end(), {"--folder", target.folder});
  }
  // The commands that move a draft naming the folders over the configuration.
  const auto moveIn = [&](const std::vector<std::string>& folders, std::vector<std::vector<std::string>>& commands) {
    writeAccountsFile(account, cache + "draft", configurationNaming(folders));
    commands.push_back({"copy", cache + "draft", test::kRealDataFolder + ".corvaLynth.conf.new"});
    commands.push_back({"move", test::kRealDataFolder + ".corvaLynth.conf.new", kConfigurationFile});
  };

  struct Session {
    const char* how;
    std::vector<std::string> copyArguments;
    bool takesFolders;
  };
  const Session sessions[] = {
      {"a configuration moved in through the channel", {}, true},
      {"folders named at the copy's start", named, true},
      {"root's configuration, larger than the copy reads", {}, false},
  };
  for (const Session& session : sessions) {
    SCOPED_TRACE(session.how);
    fs::remove(kConfigurationFile);
    test::writeFile(kPlantedSystemFile, "secret");
    ASSERT_EQ(::chmod(kPlantedSystemFile.c_str(), 0600), 0);
    std::vector<std::vector<std::string>> commands;  // each expected to work
    if (session.copyArguments.empty() && session.takesFolders) {
      // Every folder the configuration named before still counts.
      moveIn(systemFolders, commands);
      moveIn(pluginFolders, commands);
    } else if (!session.takesFolders) {
      test::writeFile(kConfigurationFile, configurationNaming(pluginFolders, folders::kMaxConfigurationFileSize + 1));
    }

    // Each attack, and the path the copy refuses to change unless it lies
    // where plug-ins live (and the copy was told its folder).
    struct Attack {
      std::vector<std::string> command;
      std::string refused;
      bool wherePluginsLive;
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
        attacks.push_back({command, refused, target.wherePluginsLive});
      }
    }
    attacks.push_back({{"copy", evil, "/root/.ssh/authorized_keys"}, "/root/.ssh/authorized_keys", false});
    for (const char* word : {"relax", "delete"}) {
      attacks.push_back({{word, kPlantedSystemFile}, kPlantedSystemFile, false});
    }
    attacks.push_back({{"move", kPlantedSystemFile, "/etc/cron.d/renamed"}, kPlantedSystemFile, false});

    std::vector<std::vector<std::string>> sent = commands;
    for (const Attack& attack : attacks) sent.push_back(attack.command);
    sent.push_back({"delete", "/usr/local/lib/vst3"});
    const auto replies = machine->sendToPrivilegedCopy(account, sent, session.copyArguments);
    ASSERT_EQ(replies.size(), sent.size());
    for (std::size_t i = 0; i < commands.size(); ++i) EXPECT_TRUE(replies[i].success) << replies[i].message;
    for (std::size_t i = 0; i < attacks.size(); ++i) {
      const Attack& attack = attacks[i];
      const auto& reply = replies[commands.size() + i];
      const bool served = attack.wherePluginsLive && session.takesFolders;
      EXPECT_EQ(reply.success, served) << attack.refused << ": " << reply.message;
      if (!served) {
        EXPECT_EQ(reply.message, outsideChange(attack.refused));
      }
    }
    for (const Target& target : targets) {
      const bool served = target.wherePluginsLive && session.takesFolders;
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
    if (!session.takesFolders) {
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
// command line too: neither its unattended install nor a start without a
// window puts anything there, and the privileged copy says why it ignores
// the file.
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
  EXPECT_NE(machine->log().find(outsideChange("/usr/local/bin/.EchoLane.vst.installing")), std::string::npos)
      << machine->log();
  {
    const test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
    result = machine->run(account, {"--skipUpdate"});
    EXPECT_EQ(result.exitCode, 255) << result.output;
  }

  for (const char* landed : {"/usr/local/bin/EchoLane.vst", "/usr/local/bin/.EchoLane.vst.installing",
                                    "/root/.ssh/EchoLane.component", "/etc/cron.d/EchoLane.vst3", "/etc/Driftcell.core"}) {
    EXPECT_FALSE(fs::exists(landed)) << landed;
  }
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
