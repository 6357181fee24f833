// Names that a run unpacks at, or into, in the shared folders, taken again
// and again by another account, on the real folders (see RealMachine.h):
// the second account, which never ran the installer with rights, makes an
// empty folder of its own at the name whenever nothing stands there, for the
// whole run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "tests/app/NameTaker.h"
#include "tests/app/RealMachine.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"

namespace corvalynth::unpacked {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

const std::string& kData = test::kRealDataFolder;
const std::string kPluginPresets = kData + "presets/echolane";
const std::string kFactoryPresets = kPluginPresets + "/Factory Presets";
const std::string kCore = kData + "Driftcell.core";

// Removes what the second account left in the data folder (earlier cases'
// folders set aside).
void removeOthersEntries() {
  std::vector<fs::path> found;
  for (fs::recursive_directory_iterator it(kData), end; it != end; ++it) {
    const auto ownership = test::ownershipOf(it->path().string());
    if (ownership && ownership->owner == test::secondMusician().uid) {
      found.push_back(it->path());
      it.disable_recursion_pending();
    }
  }
  for (const fs::path& path : found) fs::remove_all(path);
}

// Every element of `path` from the data folder down is root's.
void expectRootsAllTheWay(const std::string& path) {
  for (fs::path step(path); step.string().size() >= kData.size(); step = step.parent_path()) {
    const auto ownership = test::ownershipOf(step.string());
    ASSERT_TRUE(ownership) << step;
    EXPECT_EQ(ownership->owner, 0u) << step;
  }
}

// Everything of the second account's in the data folder is one of its
// empty folders: nothing of the run went into one.
void expectOthersFoldersUnentered() {
  for (fs::recursive_directory_iterator it(kData), end; it != end; ++it) {
    const auto ownership = test::ownershipOf(it->path().string());
    if (!ownership || ownership->owner != test::secondMusician().uid) continue;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(it->path())) && fs::is_empty(it->path())) << it->path();
  }
}

// While the second account keeps making a folder of its own at a name that
// an install unpacks at or into (the plug-in's factory presets, names in
// them, the core's staging name) or that an install or uninstall sets the
// core aside at, root's and the first account's `--quiet` runs end with 0:
// the factory presets and the core installed are root's all the way (the
// uninstalled core is gone), and the second account's folders found at the
// name went aside unentered.
TEST_F(RealFolders, ANameTakenAgainAndAgainWhereARunUnpacksStopsNoRun) {
  struct Case {
    std::string folder;
    const char* name;
    bool foundThere;  // the second account's folder stands there when the run starts
    bool uninstall;   // of the core; else the install of Echo Lane
  };
  const Case cases[] = {
      {kPluginPresets, "Factory Presets", true, false},
      {kFactoryPresets, "Init.cvlpreset", false, false},
      {kFactoryPresets, "Bass", false, false},
      {kData, ".Driftcell.core.installing", true, false},
      {kData, ".Driftcell.core.replaced", true, false},
      {kData, ".Driftcell.core.removing", true, true},
  };
  const std::vector<std::string> install = test::unattendedRun("install", "Echo Lane");
  for (const Case& c : cases) {
    for (const test::Account* account : {&test::rootAccount(), &test::musician()}) {
      SCOPED_TRACE(std::string(c.name) + ", " + account->name);
      // Installed, then the factory presets gone and the core changed: an
      // install unpacks both anew.
      removeOthersEntries();
      const test::ProgramResult installed = machine->run(test::rootAccount(), install);
      ASSERT_EQ(installed.exitCode, 0) << installed.output << machine->log();
      fs::remove_all(kFactoryPresets);
      ASSERT_TRUE(test::changeMiddleByte(kCore + "/Contents/MacOS/Driftcell"));

      const test::ProgramResult result =
          test::runWhileTaken(*machine, *account, c.uninstall ? test::unattendedRun("uninstall", "Driftcell") : install,
                              {test::kTakeWithEmptyFolders, c.folder, c.name, c.foundThere});
      EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
      if (c.uninstall) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(kCore)));
      } else {
        for (const std::string& file : {kFactoryPresets + "/Init.cvlpreset",
                                        kFactoryPresets + "/Bass/Deep Sub.cvlpreset", kCore + "/Contents/MacOS/Driftcell"}) {
          expectRootsAllTheWay(file);
        }
      }
      expectOthersFoldersUnentered();
      if (c.foundThere) {
        EXPECT_FALSE(test::foreignAsidesOf(c.folder, c.name).empty()) << machine->log();
      }
    }
  }
}

// While the second account keeps making a folder of its own at the name the
// installer's copy is staged at in the data folder, a start of root's or of
// the first account puts root's copy in place: unpacked from the installer
// package, or copied from the running program when there is none.
TEST_F(RealFolders, ANameTakenAgainAndAgainWhereTheInstallersCopyIsStagedStopsNoStart) {
  test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  const std::string copy = kData + "Corvalynth Installer.app";
  for (const bool fromPackage : {true, false}) {
    if (!fromPackage) machine->server().script("files/Corvalynth Installer.zip", R"({"status": 404})");
    for (const test::Account* account : {&test::rootAccount(), &test::musician()}) {
      SCOPED_TRACE(std::string(fromPackage ? "from the package, " : "from the program, ") + account->name);
      removeOthersEntries();
      fs::remove_all(copy);
      const test::ProgramResult result = test::runWhileTaken(
          *machine, *account, {"--quiet", "install"},
          {test::kTakeWithEmptyFolders, kData.substr(0, kData.size() - 1), ".installer-staging", false});
      EXPECT_EQ(result.exitCode, 2) << result.output << machine->log();
      expectRootsAllTheWay(copy + "/Contents/MacOS/Corvalynth Installer");
      expectOthersFoldersUnentered();
    }
  }
}

}  // namespace
}  // namespace corvalynth::unpacked
