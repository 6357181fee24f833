// The built program on the machine's real folders ("/opt/corvalynth/",
// "/usr/local/lib/vst3/Corvalynth", …, "/tmp"), without a sandbox root, as
// root and as ordinary accounts, inside a private mount namespace (see
// RealMachine.h).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <optional>

#include "foundation/files/BundleInfo.h"
#include "tests/app/RealMachine.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

const std::string& kVst3 = test::kRealVst3Folder;
const std::string& kVst2 = test::kRealVst2Folder;
const std::string& kData = test::kRealDataFolder;

std::vector<std::string> quiet(const std::string& action, const std::string& plugins) {
  return test::unattendedRun(action, plugins, {"--vst2Path", "/usr/local/lib/vst/Corvalynth"});
}

// A plug-in with presets and a dependency, a second plug-in and a bank, with
// the core: everything lands in the real folders, and goes again.
void expectInstallAndUninstall(RealFolders& test, const test::Account& account,
                               const std::vector<std::string>& environment = {}) {
  test::ProgramResult result =
      test.machine->run(account, quiet("install", "Echo Lane, Glass Pad, Tide Bank"), environment);
  ASSERT_EQ(result.exitCode, 0) << result.output << test.machine->log();
  for (const std::string& installed :
       {kVst3 + "EchoLane.vst3", kVst3 + "GlassPad.vst3", kVst2 + "EchoLane.vst", kData + "Driftcell.core",
        kData + "banks/TideBank.bank", kData + "dependencies/CorvaRuntime",
        kData + "presets/echolane/Factory Presets"}) {
    EXPECT_TRUE(fs::is_directory(installed)) << installed;
  }
  // The plug-in folders of the system hold code: nobody but root may change it.
  for (const std::string& folder : {kVst3, kVst3 + "EchoLane.vst3", kVst2 + "EchoLane.vst"}) {
    const auto ownership = test::ownershipOf(folder);
    ASSERT_TRUE(ownership) << folder;
    EXPECT_EQ(ownership->owner, 0u) << folder;
    EXPECT_EQ(ownership->mode & 022, 0u) << folder;
  }
  EXPECT_EQ(test.machine->server().requestsFor("files/releases/EchoLane-1.1.0.zip").size(), 1u);

  result = test.machine->run(account, quiet("uninstall", "Echo Lane, Glass Pad, Tide Bank"), environment);
  ASSERT_EQ(result.exitCode, 0) << result.output << test.machine->log();
  for (const std::string& removed :
       {kVst3 + "EchoLane.vst3", kVst3 + "GlassPad.vst3", kVst2 + "EchoLane.vst", kData + "banks/TideBank.bank"}) {
    EXPECT_FALSE(fs::exists(removed)) << removed;
  }
}

TEST_F(RealFolders, RootInstallsAndUninstallsUnattended) {
  expectInstallAndUninstall(*this, test::rootAccount());
  EXPECT_FALSE(fs::exists("/root/.local/share/corvaLynth")) << "no per-user data folder for root";
}

// The folders the account may not write ("/opt/corvalynth" first of all) are
// made by the privileged copy, started through the elevation launcher; the
// per-user data folder of older versions, in the account's own
// $XDG_DATA_HOME, is merged into the data folder.
TEST_F(RealFolders, AnOrdinaryAccountInstallsThroughTheElevationLauncher) {
  const test::Account& account = test::musician();
  const std::string oldFolder = account.home + "/.local/data/corvaLynth/";
  test::writeFile(oldFolder + "presets/echolane/User Presets/Warm.preset", "warm");
  ASSERT_EQ(::system(("chown -R " + std::to_string(account.uid) + ":" + std::to_string(account.uid) + " '" +
                      account.home + "/.local'")
                         .c_str()),
            0);

  expectInstallAndUninstall(*this, account, {"XDG_DATA_HOME=" + account.home + "/.local/data"});
  EXPECT_EQ(test::readFile(kData + "presets/echolane/User Presets/Warm.preset"), "warm") << machine->log();
  EXPECT_TRUE(fs::exists(oldFolder + ".migrated"));
  EXPECT_NE(machine->log().find("Executing command: [create, /opt/corvalynth/]"), std::string::npos);
  EXPECT_EQ(machine->log().find("Could not migrate old data folder"), std::string::npos) << machine->log();
}

// Without administrator rights the start ends, saying why and for which
// folder, and leaves nothing of the program's in the system's folders.
TEST_F(RealFolders, AnOrdinaryAccountWithoutRightsIsToldWhyAndWhere) {
  const std::string dismissing = test::dismissingLauncher();
  struct Case {
    std::string launcher;
    std::string reason;
  };
  for (const Case& c : {Case{dismissing, "the password prompt was dismissed"},
                        Case{"/usr/bin/corvalynth-no-launcher", "the elevation launcher "
                                                                "/usr/bin/corvalynth-no-launcher is not installed"}}) {
    SCOPED_TRACE(c.launcher);
    const test::ProgramResult result = machine->run(test::musician(), quiet("install", "Echo Lane"),
                                                    {"CORVALYNTH_ELEVATION_LAUNCHER=" + c.launcher});
    EXPECT_EQ(result.exitCode, 255) << result.output;
    EXPECT_NE(result.output.find("Administrator rights are needed to write to /opt/corvalynth: " + c.reason + "."),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(fs::exists("/usr/local/lib/vst3")) << result.output;
  }
}

// Two accounts install, update and uninstall one after the other: neither
// trusts, replaces or needs a file of the other. A run that has nothing to
// install asks for no administrator rights (its launcher would refuse).
TEST_F(RealFolders, TwoAccountsInstallAndUninstallOneAfterTheOther) {
  const std::string dismissing = test::dismissingLauncher();
  const test::Account& first = test::musician();
  const test::Account& second = test::secondMusician();
  const auto expectRun = [&](const test::Account& account, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment = {}) {
    const test::ProgramResult result = machine->run(account, arguments, environment);
    EXPECT_EQ(result.exitCode, 0) << account.name << ": " << result.output << machine->log();
  };
  expectRun(first, quiet("install", "Echo Lane, Tide Bank"));
  expectRun(second, quiet("install", "Glass Pad"));
  EXPECT_TRUE(fs::is_directory(kVst3 + "GlassPad.vst3"));
  // The presets folder is root's, shared by every account, and so are the
  // plug-ins' folders in it and their factory presets, which the first
  // account's install put there: the second's start leaves them as they
  // are instead of asking for rights to change them. Its own plug-in,
  // installed and intact, needs nothing else either.
  for (const std::string& shared : {kData + "presets", kData + "presets/echolane", kData + "presets/glasspad"}) {
    const auto ownership = test::ownershipOf(shared);
    ASSERT_TRUE(ownership) << shared;
    EXPECT_EQ(ownership->owner, 0u) << shared;
    EXPECT_EQ(ownership->mode, 01777u) << shared;
  }
  ASSERT_EQ(test::ownershipOf(kData + "presets/echolane/Factory Presets")->owner, 0u);
  expectRun(second, quiet("install", "Glass Pad"), {"CORVALYNTH_ELEVATION_LAUNCHER=" + dismissing});
  expectRun(second, quiet("uninstall", "Echo Lane"));
  EXPECT_FALSE(fs::exists(kVst3 + "EchoLane.vst3"));
  expectRun(first, quiet("install", "Echo Lane"));
  expectRun(first, quiet("uninstall", "Echo Lane, Glass Pad, Tide Bank"));
  for (const std::string& removed : {kVst3 + "EchoLane.vst3", kVst3 + "GlassPad.vst3", kData + "banks/TideBank.bank"}) {
    EXPECT_FALSE(fs::exists(removed)) << removed;
  }
  // Each account's downloads are its own, and no other account may change them.
  for (const test::Account* account : {&first, &second}) {
    const std::string downloads = account->home + "/.cache/corvalynth/downloads";
    const auto ownership = test::ownershipOf(downloads);
    ASSERT_TRUE(ownership) << downloads;
    EXPECT_EQ(ownership->owner, account->uid);
    EXPECT_EQ(ownership->mode & 022, 0u) << downloads;
  }
}

// A "server.txt" that another account may have written is ignored, and says
// so in the log, from the very first line the real program writes.
TEST_F(RealFolders, AServerFileOthersMayChangeIsIgnoredAndTheRunEndsCleanly) {
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
  };
  for (const Case& c : {Case{"writable by all", 0, 0666}, Case{"another account's", test::musician().uid, 0644}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chown("/opt/corvalynth/server.txt", c.owner, c.owner), 0);
    ASSERT_EQ(::chmod("/opt/corvalynth/server.txt", c.mode), 0);
    const test::ProgramResult result = machine->run(test::rootAccount(), quiet("install", "Echo Lane"));
    EXPECT_NE(result.exitCode, 134) << result.output;
    EXPECT_EQ(result.output.find("terminate called"), std::string::npos) << result.output;
    EXPECT_NE(machine->log().find("Ignoring \"server.txt\": it belongs to another account or others may change it."),
              std::string::npos)
        << machine->log();
    EXPECT_TRUE(machine->server().requests().empty()) << "no request to the address of a refused server.txt";
    EXPECT_FALSE(fs::exists(kVst3 + "EchoLane.vst3"));
  }
}

// A plug-in folder given on the command line is not in the configuration
// file: the privileged copy is told it at its start, and installs there and
// removes from there.
TEST_F(RealFolders, AnOrdinaryAccountInstallsIntoAFolderNamedOnTheCommandLine) {
  const test::Account& account = test::musician();
  const std::string studio = "/usr/local/lib/vst/Studio";
  const auto run = [&](const std::string& action) {
    return machine->run(account, {"--skipUpdate", "--quiet", action, "--plugins", "Echo Lane", "--vst2Path", studio});
  };
  test::ProgramResult result = run("install");
  ASSERT_EQ(result.exitCode, 0) << result.output << machine->log();
  EXPECT_TRUE(fs::is_directory(studio + "/EchoLane.vst")) << machine->log();
  const auto ownership = test::ownershipOf(studio + "/EchoLane.vst");
  ASSERT_TRUE(ownership);
  EXPECT_EQ(ownership->owner, 0u);

  result = run("uninstall");
  ASSERT_EQ(result.exitCode, 0) << result.output << machine->log();
  EXPECT_FALSE(fs::exists(studio + "/EchoLane.vst"));
  EXPECT_FALSE(fs::exists(kVst3 + "EchoLane.vst3"));
  // (The first run's launch was logged before the data folder, and so the
  // log, existed.)
  EXPECT_NE(machine->log().find("--folder, " + studio), std::string::npos) << machine->log();
  EXPECT_EQ(machine->log().find("outside the installation folders"), std::string::npos) << machine->log();
}

// Broken files of earlier runs in the data folder do not stop a run.
TEST_F(RealFolders, ACorruptSessionAndConfigurationDoNotStopAnInstall) {
  for (const char* name : {"session", "corvaLynth.conf"}) {
    test::writeFile(kData + name, std::string("{\"broken\": [1, 2\n\x01\xff", 18));
  }
  const test::ProgramResult result = machine->run(test::musician(), quiet("install", "Echo Lane"));
  EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
  EXPECT_TRUE(fs::is_directory(kVst3 + "EchoLane.vst3"));
}

// The names below a folder (links not followed), relative to it.
std::vector<std::string> namesBelow(const std::string& folder) {
  std::vector<std::string> names;
  boost::system::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(fs::relative(it->path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The folders that a planted folder's links point to: the first account's
// own files and the system's plug-in folder.
struct Victims {
  std::string songs = test::musician().home + "/songs";
  std::string plugin = kVst3 + "EchoLane.vst3";
  std::vector<std::string> songNames, pluginNames;

  void make() {
    for (const char* name : {"a", "b", "Contents/c"}) test::writeFile(songs + "/" + name, name);
    ASSERT_EQ(::system(("chown -R " + std::to_string(test::musician().uid) + " " + songs).c_str()), 0);
    songNames = namesBelow(songs);
    pluginNames = namesBelow(plugin);
    ASSERT_FALSE(pluginNames.empty());
  }
  void expectUntouched() const {
    EXPECT_EQ(namesBelow(songs), songNames);
    EXPECT_EQ(namesBelow(plugin), pluginNames);
  }
};

// As the second account: a folder at `path` with the victims' names and
// links to them.
void plantFolder(const std::string& path, const Victims& victims) {
  std::string script = "mkdir -p \"" + path + "/Contents\"; cd \"" + path + "\"; touch a b Contents/c";
  for (const std::string& name : victims.pluginNames) script += "; mkdir -p \"$(dirname \"" + name + "\")\"";
  script += "; ln -s " + victims.songs + " songs; ln -s " + victims.plugin + " plugin";
  test::runAs(test::secondMusician(), script);
}

std::vector<std::string> plantedNames(const std::string& path) {
  return namesBelow(path);
}

// Each account's affiliate tag goes with its own requests: another account
// can neither change it (here it writes a tag of its own into the data
// folder's "affiliate", in place where that file exists) nor keep this
// account from storing one.
TEST_F(RealFolders, EachAccountSendsItsOwnAffiliateTag) {
  const test::Account& first = test::musician();
  const test::Account& second = test::secondMusician();
  const auto sync = [&](const test::Account& account, const std::vector<std::string>& more) {
    std::vector<std::string> arguments{"--skipUpdate", "--quiet", "sync"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const test::ProgramResult result = machine->run(account, arguments);
    EXPECT_EQ(result.exitCode, 0) << account.name << ": " << result.output << machine->log();
    const auto requests = machine->server().requestsFor("data/getSession");
    return requests.empty() ? std::string() : requests.back().query;
  };
  EXPECT_EQ(sync(first, {"(alpha)"}), "session_id=&affiliate=alpha&quicksync=true");
  const std::string shared = kData + "affiliate";
  runAs(second, "printf \"\\005\\000\\000\\000evil!\" > /tmp/evil-record; if [ -e " + shared +
                    " ]; then dd if=/tmp/evil-record of=" + shared + " conv=notrunc,nocreat status=none; "
                    "else cp /tmp/evil-record " + shared + "; fi");
  EXPECT_EQ(sync(second, {"(beta)"}), "session_id=&affiliate=beta&quicksync=true");
  EXPECT_EQ(sync(first, {}), "session_id=demo-session&affiliate=alpha&quicksync=true");
  EXPECT_EQ(sync(second, {}), "session_id=demo-session&affiliate=beta&quicksync=true");
}

// What all accounts share has one owner, root. The second account makes
// "banks" first (as it could before any bank was installed), with a bank's
// staging folder in it that holds a victim's names and links to it: the first
// account's install moves the whole folder aside unentered and makes it anew
// as root's. It then plants the core's staging folder in the data folder
// itself, which every account may write: the core's reinstall moves it aside
// unentered too. Nothing outside is deleted, and everything installed is
// root's.
TEST_F(RealFolders, FoldersAnotherAccountMadeInTheDataFolderGoAsideUnentered) {
  test::ProgramResult result = machine->run(test::musician(), quiet("install", "Echo Lane"));
  ASSERT_EQ(result.exitCode, 0) << result.output << machine->log();
  ASSERT_EQ(test::ownershipOf(kData)->mode, 01777u);
  Victims victims;
  victims.make();

  fs::remove_all(kData + "banks");
  test::runAs(test::secondMusician(), "mkdir " + kData + "banks; chmod 0777 " + kData + "banks");
  const std::string bankStaging = kData + "banks/.TideBank.bank.installing";
  plantFolder(bankStaging, victims);
  const std::vector<std::string> planted = plantedNames(bankStaging);

  result = machine->run(test::musician(), quiet("install", "Tide Bank"));
  ASSERT_EQ(result.exitCode, 0) << result.output << machine->log();
  EXPECT_TRUE(fs::is_directory(kData + "banks/TideBank.bank")) << machine->log();
  EXPECT_EQ(plantedNames(test::foreignAsideOf(kData, "banks") + "/.TideBank.bank.installing"), planted)
      << machine->log();
  victims.expectUntouched();

  const std::string coreStaging = kData + ".Driftcell.core.installing";
  plantFolder(coreStaging, victims);
  const std::vector<std::string> plantedCore = plantedNames(coreStaging);
  fs::remove_all(kData + "Driftcell.core");
  result = machine->run(test::musician(), quiet("install", "Echo Lane"));
  ASSERT_EQ(result.exitCode, 0) << result.output << machine->log();
  EXPECT_TRUE(fs::is_directory(kData + "Driftcell.core/Contents"));
  EXPECT_EQ(plantedNames(test::foreignAsideOf(kData, ".Driftcell.core.installing")), plantedCore) << machine->log();
  victims.expectUntouched();

  for (const std::string& shared : {kData + "banks", kData + "banks/TideBank.bank", kData + "dependencies",
                                    kData + "dependencies/CorvaRuntime", kData + "dependencies/CorvaRuntime.installed",
                                    kData + "Driftcell.core"}) {
    const auto ownership = test::ownershipOf(shared);
    ASSERT_TRUE(ownership) << shared;
    EXPECT_EQ(ownership->owner, 0u) << shared;
    EXPECT_EQ(ownership->mode & 022, 0u) << shared;
  }
}

// The second account makes "installer.old" in the shared data folder: the
// first account's update of the installer's copy, which the privileged copy
// makes, moves that folder aside unentered and keeps the old copy there.
// Nothing outside is deleted.
TEST_F(RealFolders, AnotherAccountsOldInstallerFolderBlocksNoSelfUpdate) {
  const std::vector<std::string> update = {"--quiet", "install", "--plugins", "Echo Lane"};
  test::ProgramResult result = machine->run(test::musician(), quiet("install", "Echo Lane"));
  ASSERT_EQ(result.exitCode, 0) << result.output << machine->log();
  result = machine->run(test::musician(), update);  // the first copy into the data folder
  ASSERT_EQ(result.exitCode, 2) << result.output << machine->log();
  EXPECT_NE(machine->log().find(":INFO] Does not have elevated privileges\n"), std::string::npos);
  EXPECT_EQ(machine->log().find(":INFO] Has elevated privileges\n"), std::string::npos);
  const std::string copy = kData + "Corvalynth Installer.app";
  ASSERT_TRUE(fs::is_directory(copy));
  Victims victims;
  victims.make();
  const std::string old = kData + "installer.old";
  plantFolder(old, victims);
  const std::vector<std::string> planted = plantedNames(old);
  // The server's files serve every test of this process: the package goes back after this one.
  const test::ScopedRestore demoPackage(
      [] { test::buildInstallerPackage(test::RealMachine::documentRoot(), "2.3.0"); });
  test::buildInstallerPackage(test::RealMachine::documentRoot(), "2.4.0");

  result = machine->run(test::musician(), update);
  EXPECT_EQ(result.exitCode, 2) << result.output << machine->log();
  EXPECT_EQ(readBundleInfo(copy).version, 0x020400u) << machine->log();
  EXPECT_EQ(plantedNames(test::foreignAsideOf(kData, "installer.old")), planted)
      << "another account's folder is never entered";
  EXPECT_EQ(readBundleInfo(old).version, 0x020300u) << "the old copy took the name";
  victims.expectUntouched();
}

}  // namespace
}  // namespace corvalynth
