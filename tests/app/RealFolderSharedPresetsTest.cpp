// The factory presets in the data folder are shared by every account, on the
// real folders (see RealMachine.h): a plug-in's folder in "presets" and its
// "Factory Presets" are root's, any account's install replaces them, and
// what another account made first at one of those names goes aside.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

const std::string kPresets = test::kRealDataFolder + "presets";
const std::string kPluginPresets = kPresets + "/echolane";
const std::string kFactoryPresets = kPluginPresets + "/Factory Presets";
const std::string kAuFolder = "/usr/local/lib/au/Corvalynth";

// The install of the plug-in with factory presets, by `account` (with the
// options `more`): it ends well, and leaves the plug-in's presets folder and
// its factory presets root's, the folder shared as "presets" is.
void expectInstallLeavesRootsPresets(RealFolders& test, const test::Account& account,
                                     const std::vector<std::string>& more = {}) {
  const test::ProgramResult result = test.machine->run(account, test::unattendedRun("install", "Echo Lane", more));
  ASSERT_EQ(result.exitCode, 0) << account.name << ": " << result.output << test.machine->log();
  const auto folder = test::ownershipOf(kPluginPresets);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->owner, 0u);
  EXPECT_EQ(folder->mode, 01777u);
  for (const std::string& path : {kFactoryPresets, kFactoryPresets + "/Init.cvlpreset"}) {
    const auto ownership = test::ownershipOf(path);
    ASSERT_TRUE(ownership) << path;
    EXPECT_EQ(ownership->owner, 0u) << path;
  }
  EXPECT_TRUE(fs::is_regular_file(kFactoryPresets + "/Bass/Deep Sub.cvlpreset"));
  EXPECT_FALSE(fs::exists(kFactoryPresets + "/AUPresets"));
}

// One account installs the plug-in's presets of the earlier release and
// keeps presets of its own beside them; another account updates them (with
// AU on, which takes the AU presets to its own folder), then the first and
// root install the release again, which keeps them. The factory presets stay
// root's throughout; the first account's own presets stay as they are.
TEST_F(RealFolders, EveryAccountsInstallReplacesTheSharedFactoryPresets) {
  const test::Account& first = test::musician();
  machine->server().script("files/releases/EchoLane-Presets-1.1.0.zip",
                           R"({"body_file": "files/releases/EchoLane-Presets-1.0.0.zip"})");
  expectInstallLeavesRootsPresets(*this, first);
  EXPECT_NE(test::readFile(kFactoryPresets + "/Init.cvlpreset").find("\"1.0.0\""), std::string::npos);
  const std::string own = kPluginPresets + "/User Presets/Warm.cvlpreset";
  test::runAs(first, "mkdir \"" + kPluginPresets + "/User Presets\" && echo warm > \"" + own + "\"");
  machine->server().clearScript();

  const test::Account& second = test::secondMusician();
  for (const test::Account* account : {&second, &first, &test::rootAccount()}) {
    SCOPED_TRACE(account->name);
    expectInstallLeavesRootsPresets(*this, *account,
                                    account == &second ? std::vector<std::string>{"--auPath", kAuFolder}
                                                       : std::vector<std::string>{});
    EXPECT_NE(test::readFile(kFactoryPresets + "/Init.cvlpreset").find("\"1.1.0\""), std::string::npos);
    EXPECT_EQ(test::readFile(own), "warm\n");
    const auto ownership = test::ownershipOf(kPluginPresets + "/User Presets");
    ASSERT_TRUE(ownership);
    EXPECT_EQ(ownership->owner, first.uid);
  }
  const std::string auPreset = second.home + "/.local/share/corvalynth/presets/Echo Lane/Factory Banks/Init.aupreset";
  const auto auPresets = test::ownershipOf(auPreset);
  ASSERT_TRUE(auPresets) << auPreset;
  EXPECT_EQ(auPresets->owner, second.uid);
}

// Before any install of the plug-in, the second account makes one of its
// presets names its own, in the shared folders every account may write to:
// the plug-in's folder in "presets", or, in root's folder there, its
// "Factory Presets". Neither the first account's install nor root's is
// stopped by it: what the second account made goes aside, unentered, and
// root's folders take its place.
TEST_F(RealFolders, WhatAnotherAccountMakesAtAPlugInsPresetsNamesStopsNoInstall) {
  const test::Account& attacker = test::secondMusician();
  struct Plant {
    const std::string& at;
    const char* script;  // makes "$1"
    bool asideLooked;    // whether what goes aside is looked at; not a link
    std::string kept;    // what it still holds there, when a folder
  };
  const Plant plants[] = {
      {kPluginPresets, "mkdir -m 0700 \"$1\" && echo mine > \"$1/kept\"", true, "/kept"},
      {kPluginPresets, "mkdir -p \"$1/Factory Presets\" && echo mine > \"$1/Factory Presets/Init.cvlpreset\"", true,
       "/Factory Presets/Init.cvlpreset"},
      {kPluginPresets, "echo mine > \"$1\"", true, ""},
      {kPluginPresets, "mkfifo -m 0666 \"$1\"", true, ""},
      {kPluginPresets, "ln -s /etc \"$1\"", false, ""},
      {kFactoryPresets, "mkdir -m 0700 \"$1\" && echo mine > \"$1/kept\"", true, "/kept"},
      {kFactoryPresets, "echo mine > \"$1\"", true, ""},
      {kFactoryPresets, "mkfifo -m 0666 \"$1\"", true, ""},
      {kFactoryPresets, "ln -s /etc \"$1\"", false, ""},
  };
  for (const Plant& plant : plants) {
    for (const test::Account* account : {&test::musician(), &test::rootAccount()}) {
      SCOPED_TRACE(plant.at + ": " + plant.script + ", " + account->name);
      fs::remove_all(kPresets);
      ASSERT_EQ(::mkdir(kPresets.c_str(), 0), 0);
      ASSERT_EQ(::chmod(kPresets.c_str(), 01777), 0);  // as the first run leaves it
      if (plant.at == kFactoryPresets) {
        ASSERT_EQ(::mkdir(kPluginPresets.c_str(), 0), 0);
        ASSERT_EQ(::chmod(kPluginPresets.c_str(), 01777), 0);  // as an install leaves it
      }
      test::runAs(attacker, "set -- \"" + plant.at + "\"; " + plant.script);
      expectInstallLeavesRootsPresets(*this, *account);
      for (const char* written : {"/etc/Factory Presets", "/etc/Init.cvlpreset"}) {
        EXPECT_FALSE(fs::exists(written)) << "nothing followed the link";
      }
      if (!plant.asideLooked) continue;
      const fs::path at(plant.at);
      const std::string aside = test::foreignAsideOf(at.parent_path().string(), at.filename().string());
      const auto moved = test::ownershipOf(aside);
      ASSERT_TRUE(moved) << "moved aside as it was";
      EXPECT_EQ(moved->owner, attacker.uid);
      if (!plant.kept.empty()) {
        EXPECT_EQ(test::readFile(aside + plant.kept), "mine\n");
      }
    }
  }
}

// A plug-in's presets folder that earlier versions let an account make in
// "presets": the installing account's own, or another's open to every
// account (as those versions' starts left it), holding that account's own
// presets beside its factory presets. It becomes root's where it stands and
// the account's own presets stay; another account's factory presets in it
// go aside, unentered.
TEST_F(RealFolders, APlugInsPresetsFolderOfAnEarlierVersionBecomesRootsWithWhatItHolds) {
  const test::Account& installing = test::musician();
  struct Case {
    const test::Account& owner;
    const char* mode;
    bool factoryPresetsGoAside;
  };
  for (const Case& c : {Case{installing, "0755", false}, Case{test::secondMusician(), "0777", true}}) {
    SCOPED_TRACE(c.owner.name);
    fs::remove_all(kPresets);
    ASSERT_EQ(::mkdir(kPresets.c_str(), 0), 0);
    ASSERT_EQ(::chmod(kPresets.c_str(), 01777), 0);
    test::runAs(c.owner, "set -- \"" + kPluginPresets + "\"; mkdir -p \"$1/Factory Presets\" \"$1/User Presets\" && "
                         "echo old > \"$1/Factory Presets/Init.cvlpreset\" && "
                         "echo warm > \"$1/User Presets/Warm.cvlpreset\" && chmod " + c.mode + " \"$1\"");
    const ino_t inode = test::inodeOf(kPluginPresets);
    expectInstallLeavesRootsPresets(*this, installing);
    EXPECT_EQ(test::inodeOf(kPluginPresets), inode);
    EXPECT_EQ(test::readFile(kPluginPresets + "/User Presets/Warm.cvlpreset"), "warm\n");
    EXPECT_EQ(test::ownershipOf(kPluginPresets + "/User Presets")->owner, c.owner.uid);
    const std::string aside = test::foreignAsideOf(kPluginPresets, "Factory Presets");
    EXPECT_EQ(fs::exists(aside + "/Init.cvlpreset"), c.factoryPresetsGoAside);
  }
}

// A presets package that cannot be used leaves the installed factory
// presets, every account's, as they are, byte for byte, whoever installs
// (root in its own run, an ordinary account through the privileged copy):
// one cut in the middle, which the server serves as a whole download, or
// one with a damaged member ends the run with 1 and says why; an empty one
// installs nothing and the run ends with 0.
TEST_F(RealFolders, APresetsPackageThatCannotBeUsedLeavesTheInstalledPresets) {
  // The second run keeps them, opened to every account as its start leaves them.
  for (int run = 0; run < 2; ++run) expectInstallLeavesRootsPresets(*this, test::rootAccount());
  const std::vector<std::string> installed = test::treeBelow(kPluginPresets);
  const std::string releases = test::RealMachine::documentRoot() + "/files/releases/";
  const std::string package = test::readFile(releases + "EchoLane-Presets-1.1.0.zip");
  ASSERT_FALSE(package.empty());
  test::writeFile(releases + "Cut.zip", package.substr(0, package.size() / 2));
  // The earlier release's package: what it holds is not what is installed.
  std::string damaged = test::readFile(releases + "EchoLane-Presets-1.0.0.zip");
  test::damageEntry(damaged, "Pads/Glass Air.cvlpreset");
  test::writeFile(releases + "Damaged.zip", damaged);
  test::ZipBuilder().write(releases + "Empty.zip");
  struct Case {
    std::string served;
    int exitCode;
    std::string said;  // in the output
  };
  const Case cases[] = {
      {"Cut.zip", 1, "Could not install factory presets for Echo Lane. Error when executing command: Unable to read "
                     "zip file: '"},
      {"Damaged.zip", 1, "Pads/Glass Air.cvlpreset"},
      {"Empty.zip", 0, ""},
  };
  for (const Case& c : cases) {
    for (const test::Account* account : {&test::musician(), &test::rootAccount()}) {
      SCOPED_TRACE(c.served + ", " + account->name);
      machine->server().script("files/releases/EchoLane-Presets-1.1.0.zip",
                               R"({"body_file": "files/releases/)" + c.served + R"("})");
      const test::ProgramResult result = machine->run(*account, test::unattendedRun("install", "Echo Lane"));
      machine->server().clearScript();
      EXPECT_EQ(result.exitCode, c.exitCode) << result.output << machine->log();
      EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
      EXPECT_EQ(test::treeBelow(kPluginPresets), installed);
    }
  }
}

// An install with nothing new asks for no rights: factory presets that hold
// what the package holds (but for its AU presets, which go to the account's
// own folder) are kept as they are, with AU off and with AU on, and AU presets
// the account removed from its own folder are put back by the account itself.
TEST_F(RealFolders, ARerunWithIntactPresetsAsksForNoRights) {
  const test::Account& account = test::musician();
  const std::string dismissing = "CORVALYNTH_ELEVATION_LAUNCHER=" + test::dismissingLauncher();
  const std::string auPresets = account.home + "/.local/share/corvalynth/presets/Echo Lane/Factory Banks";
  const std::string auPreset = auPresets + "/Bass/Deep Sub.aupreset";
  const std::string factoryPreset = kFactoryPresets + "/Bass/Deep Sub.cvlpreset";
  const auto rerunAsksNothing = [&](const std::vector<std::string>& more) {
    const test::ProgramResult result =
        machine->run(account, test::unattendedRun("install", "Echo Lane", more), {dismissing});
    EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
    EXPECT_EQ(machine->log().find("Authorization failed"), std::string::npos) << "the launcher ran";
  };
  for (const std::vector<std::string>& more : {std::vector<std::string>{}, {"--auPath", kAuFolder}}) {
    const bool auOn = !more.empty();
    SCOPED_TRACE(auOn ? "AU on" : "AU off");
    expectInstallLeavesRootsPresets(*this, account, more);
    EXPECT_EQ(fs::exists(auPreset), auOn);
    const test::HeldFile factoryKept(factoryPreset);
    const test::HeldFile auKept(auPreset);
    rerunAsksNothing(more);
    EXPECT_TRUE(factoryKept.stillAtItsPath());
    EXPECT_EQ(auKept.stillAtItsPath(), auOn);
    if (!auOn) continue;

    test::runAs(account, "rm -r \"" + auPresets + "\"");
    rerunAsksNothing(more);
    EXPECT_TRUE(factoryKept.stillAtItsPath());
    ASSERT_TRUE(fs::exists(auPreset));
    EXPECT_EQ(test::ownershipOf(auPreset)->owner, account.uid);
    EXPECT_NE(test::readFile(auPreset).find("Deep Sub"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvalynth
