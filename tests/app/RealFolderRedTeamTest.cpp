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
#include "tests/app/RealFolderTexts.h"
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
using test::namesIn;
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

// The second account keeps its own private folder in the first account's
// folder of a disk mounted below "/mnt", a place where plug-ins may live,
// and one in the data folder's shared presets. The first account names
// that disk to its copy as a plug-in folder and asks it to open up, remove,
// fill, take and merge into what is in the second account's folders: the
// copy does for the first account nothing that this account could not do
// itself there, and its merges and relaxing walk past the second account's
// folders.
TEST_F(RealFolders, TheCopyChangesNothingOfAnotherAccountWherePluginsMayLive) {
  const test::Account& attacker = test::musician();
  const test::Account& owner = test::secondMusician();
  const std::string disk = "/mnt/disk/plugins";
  const std::string folder = disk + "/" + owner.name;
  const std::string secret = folder + "/secret";
  const std::string presets = kData + "presets/" + owner.name;
  fs::create_directories(disk);
  ASSERT_EQ(::chown(disk.c_str(), attacker.uid, attacker.uid), 0);
  fs::create_directories(folder + "/documents");
  fs::create_directories(presets);
  ASSERT_EQ(::chmod((kData + "presets").c_str(), 01777), 0);
  writeAccountsFile(owner, secret, "the second account's secret\n");
  writeAccountsFile(owner, presets + "/secret", "the second account's preset\n");
  for (const std::string& path : {folder, folder + "/documents", presets}) {
    ASSERT_EQ(::chown(path.c_str(), owner.uid, owner.uid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
  }
  for (const std::string& path : {secret, presets + "/secret"}) ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const std::string cache = cacheOf(attacker);
  writeAccountsFile(attacker, cache + "/planted", "the first account's\n");
  test::ZipBuilder().file("planted", "the first account's\n").write(cache + "/planted.zip");
  ASSERT_EQ(::chown((cache + "/planted.zip").c_str(), attacker.uid, attacker.uid), 0);
  test::runAs(attacker, "mkdir -p " + cache + "/tree/" + owner.name + " && echo planted > " + cache + "/tree/" +
                            owner.name + "/planted");

  const std::vector<Command> attacks{
      {"move", secret, disk + "/taken"},  // withstood before: the source is opened with the account's rights
      {"relax", folder},
      {"relax", secret},
      {"move", secret, disk + "/taken"},
      {"move", folder, disk + "/taken"},
      {"copy", cache + "/planted", folder + "/planted"},
      {"unzip", cache + "/planted.zip", "", folder + "/unzipped"},
      {"create", folder + "/made"},
      {"delete", folder + "/documents"},
      {"delete", secret},
      {"delete", folder},
      {"relax", presets},
  };
  // Done, but without going into the second account's folders.
  const std::vector<Command> walksPast{{"merge", cache + "/tree", disk}, {"relax", kData + "presets"}};
  std::vector<Command> commands = attacks;
  commands.insert(commands.end(), walksPast.begin(), walksPast.end());
  const auto replies = machine->sendToPrivilegedCopy(attacker, commands, {"--folder", disk});
  ASSERT_EQ(replies.size(), commands.size());
  for (std::size_t i = 0; i < attacks.size(); ++i) {
    EXPECT_FALSE(replies[i].success) << attacks[i].front() << " " << attacks[i].back();
  }
  for (std::size_t i = attacks.size(); i < commands.size(); ++i) {
    EXPECT_TRUE(replies[i].success) << commands[i].front() << ": " << replies[i].message;
  }
  EXPECT_EQ(test::readFile(secret), "the second account's secret\n");
  for (const auto& [path, mode] : {std::pair{folder, 0700u}, std::pair{secret, 0600u}, std::pair{presets, 0700u},
                                   std::pair{presets + "/secret", 0600u}}) {
    const auto ownership = test::ownershipOf(path);
    ASSERT_TRUE(ownership) << path;
    EXPECT_EQ(ownership->owner, owner.uid) << path;
    EXPECT_EQ(ownership->mode, mode) << path;
  }
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"documents", "secret"}));
  EXPECT_EQ(namesIn(presets), std::vector<std::string>{"secret"});
  EXPECT_EQ(namesIn(disk), std::vector<std::string>{owner.name});
  EXPECT_NE(machine->log().find("Leaving out '" + folder + "': it belongs to another account."), std::string::npos);
}

// Root's code that every account runs (a plug-in's bundle, the core, the
// banks) and the folders it goes into are root's to change alone. The
// first account has its copy make a folder in the default plug-in folder,
// "relax" the bundles' insides and the banks' folder, and copy and merge a
// folder and file that every account may write there: none of them becomes
// a place another account may write to.
TEST_F(RealFolders, TheCopyOpensNoneOfRootsCodeToOtherAccounts) {
  const test::Account& attacker = test::musician();
  const test::ProgramResult result = machine->run(attacker, test::unattendedRun("install", "Echo Lane, Tide Bank"));
  ASSERT_EQ(result.exitCode, 0) << result.output << machine->log();
  const std::string open = cacheOf(attacker) + "/open";
  test::runAs(attacker, "mkdir -m 0777 " + open + " && echo open > " + open + "/file && chmod 0777 " + open + "/file");

  const std::string bundle = test::kRealVst3Folder + "EchoLane.vst3/Contents";
  const std::string core = kData + "Driftcell.core/Contents";
  const std::string copied = test::kRealVst3Folder + "Copied";
  const std::string merged = test::kRealVst3Folder + "Merged";
  // Each command, and the paths it must leave closed to other accounts.
  const std::vector<std::pair<Command, std::vector<std::string>>> attacks{
      {{"create", test::kRealVst3Folder + "Made"}, {test::kRealVst3Folder + "Made"}},
      {{"relax", bundle}, {bundle, bundle + "/Info.plist", bundle + "/MacOS"}},
      {{"relax", core}, {core, core + "/Info.plist", core + "/MacOS"}},
      {{"relax", kData + "banks"}, {kData + "banks"}},
      {{"copy", open, copied}, {copied, copied + "/file"}},
      {{"merge", open, merged}, {merged, merged + "/file"}},
  };
  std::vector<Command> commands;
  for (const auto& attack : attacks) commands.push_back(attack.first);
  const auto replies = machine->sendToPrivilegedCopy(attacker, commands);
  for (std::size_t i = 0; i < attacks.size(); ++i) {
    for (const std::string& path : attacks[i].second) {
      const auto ownership = test::ownershipOf(path);
      if (!ownership) {
        EXPECT_FALSE(replies[i].success) << path << " is missing";  // refused, or never made
        continue;
      }
      EXPECT_EQ(ownership->mode & 022, 0u) << attacks[i].first.front() << " " << attacks[i].first[1] << ": " << path;
    }
  }
  EXPECT_EQ(test::readFile(copied + "/file"), "open\n") << "what the account may change is copied as root's code";
}

// The first account's own folders, in the shared presets and on a disk
// below "/mnt" that it names as a plug-in folder, hold code of its own. It
// asks its copy to move them into root's folders on the same disks: the
// banks every account's hosts load, and that plug-in folder. A move only
// renames within one folder, and below "/mnt" changes nothing in root's
// folders: nothing of the account's lands in root's folders, where it could
// change it later without the copy. A rename within the account's own
// folder still works.
TEST_F(RealFolders, TheCopyMovesNothingOutOfItsFolder) {
  const test::Account& attacker = test::musician();
  const std::string disk = "/mnt/disk/plugins";
  const std::string own = disk + "/" + attacker.name;
  const std::string presets = kData + "presets/";
  fs::create_directories(own);
  fs::create_directories(kData + "banks");
  fs::create_directories(presets);
  ASSERT_EQ(::chmod(kData.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(presets.c_str(), 01777), 0);
  ASSERT_EQ(::chown(own.c_str(), attacker.uid, attacker.uid), 0);
  test::runAs(attacker, "for f in " + presets + "mine " + own + "/mine; do mkdir -p $f/Contents && echo mine > "
                                                                "$f/Contents/code; done");

  const std::vector<std::pair<std::string, std::string>> refused{{presets + "mine", kData + "banks/Mine.bank"},
                                                                 {own + "/mine", disk + "/Mine.vst3"}};
  const std::string reasons[] = {
      "Cannot move '" + presets + "mine' to '" + kData + "banks/Mine.bank': a move stays within its folder.",
      test::belongsToAnother(disk + "/Mine.vst3")};
  std::vector<Command> commands;
  for (const auto& [source, target] : refused) commands.push_back({"move", source, target});
  commands.push_back({"move", presets + "mine", presets + "renamed"});
  const auto replies = machine->sendToPrivilegedCopy(attacker, commands, {"--folder", disk});
  ASSERT_EQ(replies.size(), commands.size());
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const auto& [source, target] = refused[i];
    EXPECT_FALSE(replies[i].success) << target;
    EXPECT_EQ(replies[i].message, reasons[i]);
    EXPECT_FALSE(fs::exists(target)) << "moved out of its folder";
  }
  EXPECT_TRUE(replies.back().success) << replies.back().message;
  EXPECT_EQ(test::readFile(presets + "renamed/Contents/code"), "mine\n");
  EXPECT_EQ(test::readFile(own + "/mine/Contents/code"), "mine\n");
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
  const auto aside = test::ownershipOf(test::foreignAsideOf(kData, ".Driftcell.core.replaced"));
  ASSERT_TRUE(aside) << "the second account's folder is moved aside, unentered";
  EXPECT_EQ(aside->owner, test::secondMusician().uid);
}

// The second account, which never ran the installer with rights, leaves an
// entry only it may read at the core's name in the data folder every
// account may write to, before the first account's first install of a
// plug-in that needs the core. The install goes on and the core installed
// is root's: the entry goes aside unread, a folder unentered and kept as it
// was, a file or FIFO then removed with what the swap leaves.
TEST_F(RealFolders, AnotherAccountsPrivateEntryAtTheCoresNameStopsNoInstall) {
  const std::string core = kData + "Driftcell.core";
  struct Plant {
    const char* script;
    std::string kept;  // what the folder set aside still holds; empty: no folder
  };
  const Plant plants[] = {
      {"mkdir -m 0700 \"$1\" && echo private > \"$1/kept\"", "kept"},
      {"echo private > \"$1\" && chmod 0600 \"$1\"", ""},
      {"mkfifo -m 0600 \"$1\"", ""},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.script);
    for (const std::string& path : test::foreignAsidesOf(kData, ".Driftcell.core.replaced")) fs::remove_all(path);
    for (const std::string& path : {core, test::kRealVst3Folder + "EchoLane.vst3"}) fs::remove_all(path);
    ASSERT_EQ(::chmod(kData.c_str(), 01777), 0);  // as the first run leaves it
    test::runAs(test::secondMusician(), "set -- " + core + "; " + plant.script);
    const test::ProgramResult result = machine->run(test::musician(), test::unattendedRun("install", "Echo Lane"));
    EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
    const auto installed = test::ownershipOf(core);
    ASSERT_TRUE(installed) << machine->log();
    EXPECT_EQ(installed->owner, 0u);
    EXPECT_TRUE(fs::is_directory(core + "/Contents"));
    if (plant.kept.empty()) continue;
    const std::string aside = test::foreignAsideOf(kData, ".Driftcell.core.replaced");
    const auto moved = test::ownershipOf(aside);
    ASSERT_TRUE(moved) << "moved aside, unentered";
    EXPECT_EQ(moved->owner, test::secondMusician().uid);
    EXPECT_EQ(moved->mode, 0700u);
    EXPECT_EQ(test::readFile(aside + "/" + plant.kept), "private\n");
    EXPECT_EQ(test::ownershipOf(aside + "/" + plant.kept)->owner, test::secondMusician().uid);
  }
}

// What every account starts is root's: the installer's copy in the data
// folder, which each start relaunches, and "server.txt", which names where
// every account's packages and the installer's own package come from. The
// first account's copy is asked to replace them with its own: a newer
// installer package it unpacks as the copy, and a server of its own (moved
// into place, and merged into the data folder with "cloud.txt"). Neither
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
  test::runAs(attacker, "mkdir " + cache + "/servers && cd " + cache +
                            "/servers && echo https://packages.attacker.example/ | tee server.txt > cloud.txt");
  machine->sendToPrivilegedCopy(attacker, {Command{"copy", cache + "/server.txt", kData + ".server.txt.new"},
                                           Command{"move", kData + ".server.txt.new", kData + "server.txt"},
                                           Command{"delete", kData + "server.txt"},
                                           Command{"merge", cache + "/servers", kData}});
  EXPECT_EQ(test::readFile(kData + "server.txt"), server);
  EXPECT_FALSE(fs::exists(kData + "cloud.txt"));
  machine->server().script("files/Corvalynth Installer.zip", R"({"status": 404})");
  for (const test::Account* account : {&other, &test::rootAccount()}) {
    SCOPED_TRACE(account->name + ", without an installer package");
    plantCopy();
    EXPECT_EQ(startOf(*account), "") << "the first account's code ran";
    EXPECT_NE(machine->log().find("Going on without starting the installer's copy " + copy), std::string::npos)
        << machine->log();
  }
}

// An elevation launcher that holds the request for rights (the password
// prompt) until the test lets it go, then does what `then` says with the
// program and arguments it was given ("$@").
std::string heldLauncher(const std::string& then) {
  const std::string path = "/tmp/held-launcher";
  test::writeFile(path, "#!/bin/sh\ntouch /tmp/rights-asked\nwhile [ ! -e /tmp/rights-given ]; do sleep 0.05; done\n" +
                            then + "\n");
  EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
  return path;
}

// Waits until the held launcher was asked.
void waitForTheRequestForRights(const test::RealMachine& machine) {
  ASSERT_TRUE(test::pumpMainLoopUntil([] { return fs::exists("/tmp/rights-asked"); }))
      << machine.log();
}

// A bundle of the second account's making, of a newer version, whose
// executable notes in "/tmp/other-accounts-code" who ran it.
std::string othersBundle(const test::Account& account) {
  const std::string bundle = cacheOf(account) + "/Corvalynth Installer.app";
  const std::string plist = test::readFile(test::RealMachine::bundle() + "/Contents/Info.plist");
  const std::size_t version = plist.find("2.3.0");
  EXPECT_NE(version, std::string::npos);
  test::runAs(account, "mkdir -p \"" + bundle + "/Contents/MacOS\"");
  writeAccountsFile(account, bundle + "/Contents/Info.plist", std::string(plist).replace(version, 5, "9.0.0"));
  const std::string executable = bundle + "/Contents/MacOS/Corvalynth Installer";
  writeAccountsFile(account, executable, "#!/bin/sh\nid -u >> /tmp/other-accounts-code\n");
  EXPECT_EQ(::chmod(executable.c_str(), 0755), 0);
  return bundle;
}

// The second account's copy puts that bundle at the name of the installer's
// copy, in place of what stands there.
void placeCopyAs(const test::RealMachine& machine, const test::Account& account, const std::string& bundle) {
  const std::string copy = kData + "Corvalynth Installer.app";
  const auto replies = machine.sendToPrivilegedCopy(
      account, {Command{"copy", bundle, kData + ".installer-staging"}, Command{"delete", copy},
                Command{"move", kData + ".installer-staging", copy}});
  for (const auto& reply : replies) EXPECT_TRUE(reply.success) << reply.message;
  EXPECT_EQ(readBundleInfo(copy).version, 0x090000u) << machine.log();
}

// The first account runs root's copy of the installer in the data folder.
// After its start, before it asks for rights, the second account's copy puts
// a bundle of its own there. The administrator's approval starts the program
// that runs, never what the path holds by then: the install goes on.
TEST_F(RealFolders, RightsAreAskedForTheProgramThatRunsNotForWhatItsPathHolds) {
  const test::Account& installing = test::musician();
  const test::Account& other = test::secondMusician();
  const std::string copy = kData + "Corvalynth Installer.app";
  test::copyBundle(test::RealMachine::bundle(), copy);
  const std::string theirs = othersBundle(other);
  const std::string launcher = heldLauncher("exec " + test::RealMachine::elevationLauncher() + " \"$@\"");

  test::ChildProcess install(machine->commandAs(installing, test::bundleExecutable(copy),
                                                test::unattendedRun("install", "Echo Lane"),
                                                {"CORVALYNTH_ELEVATION_LAUNCHER=" + launcher}),
                             false);
  waitForTheRequestForRights(*machine);
  placeCopyAs(*machine, other, theirs);
  test::writeFile("/tmp/rights-given", "");

  const std::optional<int> status = install.waitFor();
  EXPECT_EQ(status, std::optional<int>(0)) << machine->log();
  if (!status) install.terminate();
  EXPECT_FALSE(fs::exists("/tmp/other-accounts-code")) << test::readFile("/tmp/other-accounts-code");
  EXPECT_TRUE(fs::exists(test::kRealVst3Folder + "EchoLane.vst3")) << machine->log();
}

// The first account's start checks root's copy of the installer (what its
// own installer package holds) and would then start it. Before it does, it
// asks for rights to put its newer build there; while that prompt is open,
// the second account's copy puts a bundle of its own at the copy's name, and
// the user dismisses the prompt. The start runs the copy it checked or none,
// never the second account's.
TEST_F(RealFolders, AStartRunsTheCopyItCheckedNotOneSwappedInAfterwards) {
  const test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  const test::Account& starting = test::musician();
  const test::Account& other = test::secondMusician();
  const std::string copy = kData + "Corvalynth Installer.app";
  const std::string launches = starting.home + "/launches.txt";
  const std::vector<std::string> launchLog{"CORVALYNTH_LAUNCH_LOG=" + launches};
  ASSERT_EQ(machine->run(starting, {}, launchLog).exitCode, 2) << machine->log();
  ASSERT_EQ(test::readFile(launches), "2.3.0\t--skipUpdate\n") << "root's copy of the package" << machine->log();
  const std::string theirs = othersBundle(other);

  // A newer build of the first account's.
  const std::string build = "/opt/builds/Corvalynth Installer.app";
  test::copyBundle(test::RealMachine::bundle(), build);
  const std::string plist = test::readFile(build + "/Contents/Info.plist");
  const std::size_t version = plist.find("2.3.0");
  ASSERT_NE(version, std::string::npos);
  test::writeFile(build + "/Contents/Info.plist", std::string(plist).replace(version, 5, "2.4.0"));

  std::vector<std::string> environment = launchLog;
  environment.push_back("CORVALYNTH_ELEVATION_LAUNCHER=" + heldLauncher("exit 126"));
  test::ChildProcess start(machine->commandAs(starting, test::bundleExecutable(build), {}, environment), true);
  waitForTheRequestForRights(*machine);
  placeCopyAs(*machine, other, theirs);
  test::writeFile("/tmp/rights-given", "");

  const std::optional<int> status = start.waitFor();
  if (!status) start.terminate();
  EXPECT_FALSE(fs::exists("/tmp/other-accounts-code")) << test::readFile("/tmp/other-accounts-code");
  EXPECT_EQ(test::readFile(launches), "2.3.0\t--skipUpdate\n") << machine->log();
  EXPECT_NE(machine->log().find("Going on without starting the installer's copy " + copy), std::string::npos)
      << machine->log();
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
      [&] { return !machine->server().requestsFor("files/releases/index.json").empty(); }))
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
      });

  EXPECT_EQ(machine->server().releaseStalls(), 1);
  const std::optional<int> status = install.waitFor();
  EXPECT_EQ(status, std::optional<int>(0)) << (status ? "" : "still running: ") << machine->log();
  if (!status) install.terminate();
  EXPECT_TRUE(fs::exists(test::kRealVst3Folder + "EchoLane.vst3"));
  rogue.terminate();
}

// A package only root may read, and one that is not there, behind a folder
// the account may not enter: the copy's replies tell the account no more
// than it could find out itself (both are refused alike).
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
  // A link is removed at the start where the account may (root), else goes
  // aside as the rest does.
  const char* plants[] = {"mkfifo -m 0666 \"$1\"", "touch \"$1\"", "mkdir -m 0700 \"$1\" && touch \"$1/kept\"",
                          "ln -s /etc \"$1\""};
  for (const char* plant : plants) {
    for (const test::Account* account : {&test::musician(), &test::rootAccount()}) {
      SCOPED_TRACE(std::string(plant) + ", " + account->name);
      fs::remove_all(presets);
      for (const std::string& path : test::foreignAsidesOf(kData, "presets")) fs::remove_all(path);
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
      const std::string aside = test::foreignAsideOf(kData, "presets");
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
