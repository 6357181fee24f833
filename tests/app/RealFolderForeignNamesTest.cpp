// Names another account takes first in the shared folders, on the real
// folders (see RealMachine.h): the names where the program sets aside what
// another account put in its way. The attacker is the second account, which
// never ran the installer with rights.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/support/TempRoot.h"

namespace corvalynth::foreignnames {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

const std::string& kData = test::kRealDataFolder;
const std::string kPresets = kData + "presets";
const std::string kPluginPresets = kPresets + "/echolane";
const std::string kFactoryPresets = kPluginPresets + "/Factory Presets";

// A root's folder every account may write to, as an install leaves it.
void makeSharedFolder(const std::string& path) {
  ASSERT_EQ(::mkdir(path.c_str(), 0), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), 01777), 0) << path;
}

// A shell script that makes, in the folder "$1", the empty files
// ".<name>.foreign-1" … "-10000": every name that earlier builds set
// another account's "<name>" aside under.
std::string takeAsideNames(const std::string& name) {
  return "i=1; while [ $i -le 10000 ]; do : > \"$1/." + name + ".foreign-$i\"; i=$((i + 1)); done";
}

// The second account takes every aside name that earlier builds gave
// another account's entry at a presets name, and puts its own folder at
// that name: at the plug-in's factory presets, at the plug-in's folder in
// "presets", or inside factory presets an install left (which every
// account may write to). The first account's install of the plug-in and
// root's end well: the second account's folder goes aside, unentered, under
// a name nobody could take first, and the presets are root's.
TEST_F(RealFolders, AsideNamesAnotherAccountTookFirstStopNoPresetsInstall) {
  const test::Account& attacker = test::secondMusician();
  struct Case {
    const char* what;
    std::string folder;      // where the second account takes the names ("$1")
    std::string name;        // the name its folder stands at there
    bool installedPresets;   // factory presets of an earlier release are there first
  };
  const Case cases[] = {
      {"at the factory presets", kPluginPresets, "Factory Presets", false},
      {"at the plug-in's folder", kPresets, "echolane", false},
      {"inside the factory presets", kPluginPresets, "Mine", true},
  };
  for (const Case& c : cases) {
    for (const test::Account* account : {&test::musician(), &test::rootAccount()}) {
      SCOPED_TRACE(std::string(c.what) + ", " + account->name);
      fs::remove_all(kPresets);
      makeSharedFolder(kPresets);
      makeSharedFolder(kPluginPresets);
      if (c.installedPresets) {
        machine->server().script("files/releases/EchoLane-Presets-1.1.0.zip",
                                 R"({"body_file": "files/releases/EchoLane-Presets-1.0.0.zip"})");
        const test::ProgramResult older = machine->run(test::rootAccount(), test::unattendedRun("install", "Echo Lane"));
        ASSERT_EQ(older.exitCode, 0) << older.output << machine->log();
        machine->server().clearScript();
      } else if (c.folder == kPresets) {
        fs::remove(kPluginPresets);
      }
      const std::string planted = c.installedPresets ? kFactoryPresets + "/" + c.name : c.folder + "/" + c.name;
      test::runAs(attacker, "set -- \"" + c.folder + "\"; " + takeAsideNames(c.name) + " && mkdir -m 0700 \"" +
                                planted + "\" && echo mine > \"" + planted + "/kept\"");

      const test::ProgramResult result = machine->run(*account, test::unattendedRun("install", "Echo Lane"));
      EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
      if (result.exitCode != 0) continue;
      for (const std::string& path : {kPluginPresets, kFactoryPresets, kFactoryPresets + "/Init.cvlpreset"}) {
        const auto ownership = test::ownershipOf(path);
        ASSERT_TRUE(ownership) << path;
        EXPECT_EQ(ownership->owner, 0u) << path;
      }
      EXPECT_NE(test::readFile(kFactoryPresets + "/Init.cvlpreset").find("\"1.1.0\""), std::string::npos);
      EXPECT_FALSE(fs::exists(kFactoryPresets + "/Mine"));
      const std::string aside = test::foreignAsideOf(c.folder, c.name);
      const auto moved = test::ownershipOf(aside);
      ASSERT_TRUE(moved) << "moved aside, unentered: " << machine->log();
      EXPECT_EQ(moved->owner, attacker.uid);
      EXPECT_EQ(test::readFile(aside + "/kept"), "mine\n");
      EXPECT_TRUE(fs::is_regular_file(c.folder + "/." + c.name + ".foreign-10000")) << "the names taken stay";
    }
  }
}

// In root's shared presets folders root's factory presets, and another
// account's own presets, are as expected: an ordinary account's start leaves
// them as they are without a word in the log.
TEST_F(RealFolders, AnAccountsStartPassesOthersPresetsByWithoutAWord) {
  const test::ProgramResult installed = machine->run(test::rootAccount(), test::unattendedRun("install", "Echo Lane"));
  ASSERT_EQ(installed.exitCode, 0) << installed.output << machine->log();
  test::runAs(test::secondMusician(), "mkdir \"" + kPluginPresets + "/User Presets\"");

  const test::ProgramResult result = machine->run(test::musician(), test::unattendedRun("install", "Echo Lane"));
  ASSERT_EQ(result.exitCode, 0) << result.output << machine->log();
  EXPECT_EQ(machine->log().find("Leaving the permissions of '" + kPresets), std::string::npos) << machine->log();
}

}  // namespace
}  // namespace corvalynth::foreignnames
