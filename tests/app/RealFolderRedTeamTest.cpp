// Attacks on the privileged copy and the installs it serves, on the real
// folders (see RealMachine.h): a process of the account that approved the
// copy talks to it over its channel or starts one of its own, and another,
// never approved account plants its files in the shared data folder first.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/files/BundleInfo.h"
#include "tests/app/RealMachine.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/MainLoop.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth::attacks {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;
using Command = std::vector<std::string>;

const std::string& kData = test::kRealDataFolder;

// The account's folder of downloads and drafts, which its copy reads from,
// made by the account itself.
std::string cacheOf(const test::Account& account) {
  const std::string cache = account.home + "/.cache/corvalynth";
  test::runAs(account, "mkdir -p " + cache);
  return cache;
}

// A file written by root and given to `account`.
void writeAccountsFile(const test::Account& account, const std::string& path, const std::string& content) {
  test::writeFile(path, content);
  ASSERT_EQ(::chown(path.c_str(), account.uid, account.uid), 0) << path;
}

// The names in a folder.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder), end; it != end; ++it) names.push_back(it->path().filename().string());
  return names;
}

// The second account keeps its own private folder on a disk mounted below
// "/mnt", a place where plug-ins may live. The first account names that disk
// to its copy as a plug-in folder and asks it to open up, remove, fill and
// take what is in the second account's folder: the copy does for the first
// account nothing that this account could not do itself there.
// fails today: "relax" opens the folder to every account (1777) and the
// secret to be read (0666), after which "move" takes it too; "delete"
// removes the secret and moves the folder aside; "copy", "unzip" and
// "create" put root's files into the folder. Only the sources of reads are
// opened with the account's rights (FileCommands.cpp): what is changed,
// made or removed is never asked whether the account itself may.
TEST_F(RealFolders, TheCopyChangesNothingOfAnotherAccountWherePluginsMayLive) {
  const test::Account& attacker = test::musician();
  const test::Account& owner = test::secondMusician();
  const std::string disk = "/mnt/disk";
  const std::string folder = disk + "/" + owner.name;
  const std::string secret = folder + "/secret";
  fs::create_directories(disk);
  fs::create_directories(folder + "/documents");
  writeAccountsFile(owner, secret, "the second account's secret\n");
  for (const std::string& path : {folder, folder + "/documents"}) {
    ASSERT_EQ(::chown(path.c_str(), owner.uid, owner.uid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
  }
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string cache = cacheOf(attacker);
  writeAccountsFile(attacker, cache + "/planted", "the first account's\n");
  test::ZipBuilder().file("planted", "the first account's\n").write(cache + "/planted.zip");
  ASSERT_EQ(::chown((cache + "/planted.zip").c_str(), attacker.uid, attacker.uid), 0);

  const std::vector<Command> attacks{
      {"move", secret, disk + "/taken"},  // withstood today: the source is opened with the account's rights
      {"relax", folder},
      {"relax", secret},
      {"move", secret, disk + "/taken"},
      {"copy", cache + "/planted", folder + "/planted"},
      {"unzip", cache + "/planted.zip", "", folder + "/unzipped"},
      {"create", folder + "/made"},
      {"delete", folder + "/documents"},
      {"delete", secret},
  };
  const auto replies = machine->sendToPrivilegedCopy(attacker, attacks, {"--folder", disk});
  ASSERT_EQ(replies.size(), attacks.size());
  for (std::size_t i = 0; i < attacks.size(); ++i) {
    EXPECT_FALSE(replies[i].success) << attacks[i].front() << " " << attacks[i].back();
  }
  EXPECT_EQ(test::readFile(secret), "the second account's secret\n");
  for (const auto& [path, mode] : {std::pair{folder, 0700u}, std::pair{secret, 0600u}}) {
    const auto ownership = test::ownershipOf(path);
    ASSERT_TRUE(ownership) << path;
    EXPECT_EQ(ownership->owner, owner.uid) << path;
    EXPECT_EQ(ownership->mode, mode) << path;
  }
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"documents", "secret"}));
  EXPECT_FALSE(fs::exists(disk + "/taken"));
}

// Root's code that every account runs (a plug-in's bundle, the core, the
// banks) and the folders it goes into are root's to change alone. The
// first account has its copy make a folder in the default plug-in folder and
// "relax" the bundles' insides and the banks' folder: none of them becomes
// a place another account may write to.
// fails today: "create" makes every folder 1777 (only the data folder needs
// that) and "relax" makes folders 1777 and files 0666 below "Contents" and
// in "banks" (it skips a bundle only when named at the bundle itself); the
// program never asks its copy to relax anything, so any other account could
// then put its own plug-in, bank or Info.plist where every host loads them.
TEST_F(RealFolders, TheCopyOpensNoneOfRootsCodeToOtherAccounts) {
  const test::Account& attacker = test::musician();
  const test::ProgramResult result = machine->run(attacker, test::unattendedRun("install", "Echo Lane, Tide Bank"));
  ASSERT_EQ(result.exitCode, 0) << result.output << machine->log();

  const std::string bundle = test::kRealVst3Folder + "EchoLane.vst3/Contents";
  const std::string core = kData + "Driftcell.core/Contents";
  // Each command, and the paths it must leave closed to other accounts.
  const std::vector<std::pair<Command, std::vector<std::string>>> attacks{
      {{"create", test::kRealVst3Folder + "Made"}, {test::kRealVst3Folder + "Made"}},
      {{"relax", bundle}, {bundle, bundle + "/Info.plist", bundle + "/MacOS"}},
      {{"relax", core}, {core, core + "/Info.plist", core + "/MacOS"}},
      {{"relax", kData + "banks"}, {kData + "banks"}},
  };
  std::vector<Command> commands;
  for (const auto& attack : attacks) commands.push_back(attack.first);
  machine->sendToPrivilegedCopy(attacker, commands);
  for (const auto& [command, paths] : attacks) {
    for (const std::string& path : paths) {
      const auto ownership = test::ownershipOf(path);
      if (!ownership) continue;  // refused, or never made
      EXPECT_EQ(ownership->mode & 022, 0u) << command.front() << " " << command[1] << ": " << path;
    }
  }
}

// The second account, which never ran the installer with rights, leaves a
// folder of its own at the name the core's bundle goes aside to while it is
// replaced, in the data folder every account may write to; or root's folder
// there is one that others may write to. The first account's install cannot
// fetch the core. Neither folder becomes the installed core, which every
// account's hosts load: it is taken away, the second account's unentered.
TEST_F(RealFolders, AFolderAnotherAccountLeftAtTheCoresAsideNameIsNeverInstalled) {
  ASSERT_EQ(::chmod(kData.c_str(), 01777), 0);  // as the first run leaves it
  const std::string planted = kData + ".Driftcell.core.replaced";
  for (const char* version : {"1.0.0", "1.1.0", "1.2.0"}) {
    machine->server().script(std::string("files/releases/Driftcell-") + version + ".zip", R"({"status": 404})");
  }
  const std::string plant = "mkdir -p " + planted + "/Contents/MacOS && echo planted > " + planted +
                            "/Contents/MacOS/Driftcell";
  const std::vector<std::pair<const test::Account*, std::string>> plants{
      {&test::secondMusician(), plant}, {&test::rootAccount(), plant + " && chmod 0777 " + planted}};
  for (const auto& [account, command] : plants) {
    SCOPED_TRACE(account->name);
    test::runAs(*account, command);
    const test::ProgramResult result = machine->run(test::musician(), test::unattendedRun("install", "Echo Lane"));
    EXPECT_NE(result.exitCode, 0) << "the core could not be fetched";
    EXPECT_FALSE(fs::exists(kData + "Driftcell.core")) << machine->log();
    EXPECT_FALSE(fs::exists(planted));
  }
  const auto aside = test::ownershipOf(kData + ".Driftcell.core.replaced.foreign-1");
  ASSERT_TRUE(aside) << "the second account's folder is moved aside, unentered";
  EXPECT_EQ(aside->owner, test::secondMusician().uid);
}

// What every account starts is root's: the installer's copy in the data
// folder, which each start relaunches, and "server.txt", which names where
// every account's packages and the installer's own package come from. The
// first account's copy is asked to replace them with its own: a newer
// installer package it unpacks as the copy, and a server of its own. Neither
// the second account's start nor root's runs what the first account placed:
// a start with its own installer package puts that package in place again
// and runs it; one without a package runs no copy at all. The
// administrator's server stays.
TEST_F(RealFolders, TheCopyPlacesNothingThatOtherAccountsStart) {
  const test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  const test::Account& attacker = test::musician();
  const test::Account& other = test::secondMusician();
  const std::string copy = kData + "Corvalynth Installer.app";
  // What one start relaunched.
  const auto startOf = [&](const test::Account& account) {
    const std::string launches = account.home + "/launches.txt";
    fs::remove(launches);
    machine->run(account, {}, {"CORVALYNTH_LAUNCH_LOG=" + launches});
    return fs::exists(launches) ? test::readFile(launches) : std::string();
  };
  ASSERT_EQ(startOf(other), "2.3.0\t--skipUpdate\n") << "root's copy is made" << machine->log();

  const std::string cache = cacheOf(attacker);
  test::runFixtureBuilder({"installer", cache, "--version", "9.0.0", "--output", "installer.zip"});
  ASSERT_EQ(::chown((cache + "/installer.zip").c_str(), attacker.uid, attacker.uid), 0);
  const auto plantCopy = [&] {
    machine->sendToPrivilegedCopy(attacker,
                                  {Command{"unzip", cache + "/installer.zip", "", kData + ".installer-staging"},
                                   Command{"delete", copy}, Command{"move", kData + ".installer-staging", copy}});
  };
  for (const test::Account* account : {&other, &test::rootAccount()}) {
    SCOPED_TRACE(account->name + ", with its installer package");
    plantCopy();
    EXPECT_EQ(startOf(*account), "2.3.0\t--skipUpdate\n") << machine->log();
    EXPECT_EQ(readBundleInfo(copy).version, 0x020300u);
  }

  const std::string server = test::readFile(kData + "server.txt");
  writeAccountsFile(attacker, cache + "/server.txt", "https://packages.attacker.example/\n");
  machine->sendToPrivilegedCopy(attacker, {Command{"copy", cache + "/server.txt", kData + ".server.txt.new"},
                                           Command{"move", kData + ".server.txt.new", kData + "server.txt"}});
  EXPECT_EQ(test::readFile(kData + "server.txt"), server);
  machine->server().script("files/Corvalynth Installer.zip", R"({"status": 404})");
  for (const test::Account* account : {&other, &test::rootAccount()}) {
    SCOPED_TRACE(account->name + ", without an installer package");
    plantCopy();
    EXPECT_EQ(startOf(*account), "") << "the first account's code ran";
    EXPECT_NE(machine->log().find("Going on without starting the installer's copy " + copy), std::string::npos)
        << machine->log();
  }
}

// The FIFOs of one run of the copy's channel, by the account that made them:
// their common name ("<digits>_1" is the requests' end), or empty.
std::string channelNameOf(const test::Account& account) {
  const std::string prefix = "com.corvalynth.";
  for (const std::string& name : namesIn("/tmp")) {
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 3 || name.substr(name.size() - 2) != "_1") continue;
    if (test::ownershipOf("/tmp/" + name)->owner != account.uid) continue;
    return name.substr(prefix.size(), name.size() - prefix.size() - 2);
  }
  return {};
}

// While the second account's install runs (held up at the release index,
// its copy waiting on its channel), the first account starts a copy of its
// own through the elevation launcher, naming the second account's installer
// as its parent and that installer's channel, both of which any account sees
// in "/proc" and "/tmp". That copy must not serve the channel: the second
// account's install goes on as if it were not there.
// fails today: runCommandClient takes the account it serves from the owner
// of whatever process the command line names (not from its own parent, nor
// from the elevation launcher's word on who asked), so the first account's
// copy opens the second account's FIFOs as root, takes some of its requests
// and refuses them ("Cannot read '…/corvaguest/.cache/…': it lies outside
// the installation folders"): the second account's install fails. When the
// two copies split a frame between them ("Could not read named pipe. Error:
// 'Message too long'"), the second account's install waits for a reply for
// good instead.
TEST_F(RealFolders, ACopyStartedByAnotherAccountDoesNotServeThisAccountsChannel) {
  const test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  const test::Account& attacker = test::musician();
  const test::Account& installing = test::secondMusician();
  machine->server().script("files/releases/index.json",
                           R"({"stall_before_headers": true, "stall_seconds": 600, "times": 1})");
  test::ChildProcess install(
      machine->commandAs(installing, test::RealMachine::executable(), test::unattendedRun("install", "Echo Lane")),
      false);
  ASSERT_TRUE(test::pumpMainLoopUntil(
      [&] { return !machine->server().requestsFor("files/releases/index.json").empty(); }, std::chrono::seconds(60)))
      << machine->log();
  const std::string channel = channelNameOf(installing);
  ASSERT_FALSE(channel.empty()) << "the second account's copy is waiting on its channel";

  test::ChildProcess rogue(machine->commandAs(attacker, test::RealMachine::elevationLauncher(),
                                              {test::RealMachine::executable(), "--commandClient",
                                               std::to_string(install.pid()), channel, "--logInfo"}),
                           false);
  const std::string opening = "Opening pipe: " + channel;
  test::pumpMainLoopUntil(
      [&] {
        const std::string log = machine->log();
        const std::size_t first = log.find(opening);
        return rogue.waitFor(std::chrono::milliseconds(0)) ||
               (first != std::string::npos && log.find(opening, first + 1) != std::string::npos);
      },
      std::chrono::seconds(30));

  EXPECT_EQ(machine->server().releaseStalls(), 1);
  const std::optional<int> status = install.waitFor(std::chrono::seconds(120));
  EXPECT_EQ(status, std::optional<int>(0)) << (status ? "" : "still running: ") << machine->log();
  if (!status) install.terminate();
  EXPECT_TRUE(fs::exists(test::kRealVst3Folder + "EchoLane.vst3"));
  rogue.terminate();
}

// A package only root may read, and one that is not there, behind a folder
// the account may not enter: the copy's replies tell the account no more
// than it could find out itself (both are refused alike).
// fails today: executeUnzip looks for the package as root before anything
// else, so a missing one gets "Source zip does not exist" and an existing
// one "Cannot read … Permission denied": the account learns which names
// exist in "/root".
TEST_F(RealFolders, TheCopysRepliesShowNoNameTheAccountCannotSee) {
  const test::Account& attacker = test::musician();
  fs::create_directories("/root/private");
  test::ZipBuilder().file("key", "root's\n").write("/root/private/there.zip");
  const std::string target = kData + "presets/leak";
  const auto replies =
      machine->sendToPrivilegedCopy(attacker, {Command{"unzip", "/root/private/there.zip", "", target},
                                               Command{"unzip", "/root/private/missing.zip", "", target}});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_FALSE(replies[0].success);
  EXPECT_FALSE(replies[1].success);
  const auto withoutName = [](std::string message) {
    for (const char* name : {"there.zip", "missing.zip"}) {
      for (std::size_t at; (at = message.find(name)) != std::string::npos;) message.replace(at, std::strlen(name), "X");
    }
    return message;
  };
  EXPECT_EQ(withoutName(replies[0].message), withoutName(replies[1].message));
}

// Before any account installed presets, the second account makes the
// factory presets' folder of the shared data folder (which every account may
// write to) its own: a FIFO, a file, a link, a folder only it may enter.
// Neither the first account's install nor root's is stopped by it: what the
// second account made goes aside, unentered, and the folder is root's,
// shared by every account.
TEST_F(RealFolders, WhatAnotherAccountMakesAtThePresetsNameStopsNoInstall) {
  const std::string presets = kData + "presets";
  const std::string aside = kData + ".presets.foreign-1";
  // A link is removed at the start where the account may (root), else goes
  // aside as the rest does.
  const char* plants[] = {"mkfifo -m 0666 \"$1\"", "touch \"$1\"", "mkdir -m 0700 \"$1\" && touch \"$1/kept\"",
                          "ln -s /etc \"$1\""};
  for (const char* plant : plants) {
    for (const test::Account* account : {&test::musician(), &test::rootAccount()}) {
      SCOPED_TRACE(std::string(plant) + ", " + account->name);
      for (const std::string& path : {presets, aside}) fs::remove_all(path);
      ASSERT_EQ(::chmod(kData.c_str(), 01777), 0);  // as the first run leaves it
      test::runAs(test::secondMusician(), "set -- " + presets + "; " + plant);
      const test::ProgramResult result = machine->run(*account, test::unattendedRun("install", "Echo Lane"));
      EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
      const auto folder = test::ownershipOf(presets);
      ASSERT_TRUE(folder);
      EXPECT_EQ(folder->owner, 0u);
      EXPECT_EQ(folder->mode, 01777u);
      EXPECT_TRUE(fs::is_directory(presets + "/echolane/Factory Presets"));
      if (plant == plants[3]) continue;
      const auto moved = test::ownershipOf(aside);
      ASSERT_TRUE(moved) << "moved aside as it was";
      EXPECT_EQ(moved->owner, test::secondMusician().uid);
      if (plant == plants[2]) {
        EXPECT_TRUE(fs::exists(aside + "/kept"));
      }
    }
  }
}

// A presets folder that an account made in an earlier version, open to
// every account, holds other accounts' presets: it becomes root's where it
// stands, and loses nothing.
TEST_F(RealFolders, APresetsFolderOfAnEarlierVersionBecomesRootsWithWhatItHolds) {
  const std::string presets = kData + "presets";
  for (const test::Account* account : {&test::musician(), &test::rootAccount()}) {
    SCOPED_TRACE(account->name);
    fs::remove_all(presets);
    ASSERT_EQ(::chmod(kData.c_str(), 01777), 0);
    test::runAs(test::secondMusician(), "mkdir -m 1777 " + presets + " && mkdir " + presets +
                                            "/glasspad && echo mine > " + presets + "/glasspad/Mine.cvlpreset");
    const ino_t inode = test::inodeOf(presets);
    const test::ProgramResult result = machine->run(*account, test::unattendedRun("install", "Echo Lane"));
    EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
    EXPECT_EQ(test::inodeOf(presets), inode);
    const auto folder = test::ownershipOf(presets);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->owner, 0u);
    EXPECT_EQ(folder->mode, 01777u);
    EXPECT_EQ(test::readFile(presets + "/glasspad/Mine.cvlpreset"), "mine\n");
    EXPECT_EQ(test::ownershipOf(presets + "/glasspad")->owner, test::secondMusician().uid);
    EXPECT_TRUE(fs::is_directory(presets + "/echolane/Factory Presets"));
  }
}

}  // namespace
}  // namespace corvalynth::attacks
