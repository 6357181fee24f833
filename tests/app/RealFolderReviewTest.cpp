// Names in the shared folders that another account takes again and again, on
// the real folders (see RealMachine.h): the second account, which never ran
// the installer with rights, puts its own entry back at a name of the
// program's as fast as it can, each time root has set the one before aside.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <string>

#include "tests/app/NameTaker.h"
#include "tests/app/RealMachine.h"
#include "tests/support/TempRoot.h"

namespace corvalynth::review {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

const std::string& kData = test::kRealDataFolder;

std::string withoutSlash(const std::string& folder) {
  return folder.substr(0, folder.size() - 1);
}

// The install of Echo Lane by `account`, started once the second account
// has taken the name (and while it keeps taking it), ends with 0: root's
// entry stands at the name, and the second account's entry that stood there
// went aside (whatever name of the program's it stood at when it went).
void expectRootsAfterARunWhileTaken(const test::RealMachine& machine, const test::Account& account,
                                    const test::Taking& taking) {
  ino_t taken = 0;
  const test::ProgramResult result =
      test::runWhileTaken(machine, account, test::unattendedRun("install", "Echo Lane"), taking, &taken);
  EXPECT_EQ(result.exitCode, 0) << result.output << machine.log();
  const auto ownership = test::ownershipOf(taking.folder + "/" + taking.name);
  ASSERT_TRUE(ownership) << machine.log();
  EXPECT_EQ(ownership->owner, 0u);
  const std::string aside = test::entryWithInode(taking.folder, taken);
  EXPECT_NE(aside.find(".foreign-"), std::string::npos) << "the second account's entry at the name went aside: "
                                                       << aside << machine.log();
  const auto asideOwnership = test::ownershipOf(aside);
  ASSERT_TRUE(asideOwnership) << aside;
  EXPECT_EQ(asideOwnership->owner, test::secondMusician().uid) << aside;
}

// While the second account keeps putting a folder of its own (one that holds
// a file) at the core's name in the data folder, or a file of its own at the
// name of root's lock file in a data folder of an earlier version (without
// one), root's install goes on: the core and the lock file are root's.
TEST_F(RealFolders, ANameTakenAgainAndAgainInTheDataFolderStopsNoInstall) {
  struct Case {
    const char* name;
    const char* script;
  };
  for (const Case& c :
       {Case{"Driftcell.core", test::kTakeWithFullFolders}, Case{".installations.lock", test::kTakeWithFiles}}) {
    SCOPED_TRACE(c.name);
    const test::ProgramResult uninstalled = machine->run(test::rootAccount(), test::unattendedRun("uninstall", "Echo Lane"));
    ASSERT_EQ(uninstalled.exitCode, 0) << uninstalled.output << machine->log();
    fs::remove_all(kData + c.name);
    expectRootsAfterARunWhileTaken(*machine, test::rootAccount(), {c.script, withoutSlash(kData), c.name});
  }
}

// On a machine where no support files are installed yet, the second account
// makes a private folder of its own at "dependencies": the first account's
// install of a plug-in that needs support files, which cannot look into that
// folder, still installs them, root's, and the second account's folder goes
// aside.
TEST_F(RealFolders, APrivateFolderAtDependenciesStopsNoAccountsInstall) {
  const std::string dependencies = kData + "dependencies";
  const test::ProgramResult uninstalled = machine->run(test::rootAccount(), test::unattendedRun("uninstall", "Echo Lane"));
  ASSERT_EQ(uninstalled.exitCode, 0) << uninstalled.output << machine->log();
  fs::remove_all(dependencies);
  test::runAs(test::secondMusician(), "mkdir -m 0700 " + dependencies + " && : > " + dependencies + "/kept");

  const test::ProgramResult result = machine->run(test::musician(), test::unattendedRun("install", "Echo Lane"));
  EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
  const auto ownership = test::ownershipOf(dependencies + "/CorvaRuntime");
  ASSERT_TRUE(ownership) << machine->log();
  EXPECT_EQ(ownership->owner, 0u);
  const std::string aside = test::foreignAsideOf(withoutSlash(kData), "dependencies");
  ASSERT_FALSE(aside.empty()) << machine->log();
  EXPECT_TRUE(fs::exists(aside + "/kept"));
}

// While the second account keeps putting an empty folder of its own at the
// name of one of root's folders in the data folder ("dependencies", the
// shared "presets" or a plug-in's folder in it), root's install and the
// first account's make root's folder there.
TEST_F(RealFolders, AFolderOfRootsTakenAgainAndAgainStopsNoInstall) {
  const std::string presets = kData + "presets";
  struct Case {
    std::string folder;
    const char* name;
  };
  for (const Case& c : {Case{withoutSlash(kData), "dependencies"}, Case{withoutSlash(kData), "presets"},
                        Case{presets, "echolane"}}) {
    for (const test::Account* account : {&test::rootAccount(), &test::musician()}) {
      SCOPED_TRACE(std::string(c.name) + ", " + account->name);
      const test::ProgramResult uninstalled =
          machine->run(test::rootAccount(), test::unattendedRun("uninstall", "Echo Lane"));
      ASSERT_EQ(uninstalled.exitCode, 0) << uninstalled.output << machine->log();
      for (const std::string& folder : {kData + "dependencies", presets}) fs::remove_all(folder);
      if (c.folder == presets) {
        ASSERT_EQ(::mkdir(presets.c_str(), 0), 0);
        ASSERT_EQ(::chmod(presets.c_str(), 01777), 0);
      }
      expectRootsAfterARunWhileTaken(*machine, *account, {test::kTakeWithEmptyFolders, c.folder, c.name});
    }
  }
}

}  // namespace
}  // namespace corvalynth::review
