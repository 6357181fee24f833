// A package with a member deeper than the removal goes (more than 256 levels
// of folders) is damaged, on the real folders (see RealMachine.h): neither
// the privileged copy nor the program's own install unpacks anything of it,
// so nothing is left that an uninstall could not remove.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "tests/app/ProgramRunner.h"
#include "tests/app/RealMachine.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

const std::string kTooDeep = "is damaged: a member lies more than 256 folder levels deep";

// `levels` folders, as the start of a member's name.
std::string nestedFolders(int levels) {
  std::string folders;
  for (int level = 0; level < levels; ++level) folders += "d/";
  return folders;
}

// Adds a small file at each of `names` to the zip archive `path` (made when
// missing), with Python's zipfile.
void addMembers(const std::string& path, const std::vector<std::string>& names) {
  std::vector<std::string> command{test::pythonInterpreter(), "-c", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a", zipfile.ZIP_DEFLATED) as archive:
    for name in sys.argv[2:]:
        info = zipfile.ZipInfo(name)
        info.external_attr = 0o100644 << 16
        archive.writestr(info, b"data")
)",
                                   path};
  command.insert(command.end(), names.begin(), names.end());
  std::string output;
  ASSERT_EQ(test::runProgram(command, &output), 0) << output;
}

// Nothing of the plug-in in the default plug-in folders, under any name.
void expectNothingOfEchoLane() {
  for (const std::string& folder : {test::kRealVst3Folder, test::kRealVst2Folder}) {
    if (!fs::exists(folder)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().filename().string().find("EchoLane"), std::string::npos) << entry.path();
    }
  }
}

// A process of the account asks its copy to unpack packages of its own with
// a member 300 and 19,000 folders deep: each is refused as damaged, and
// nothing of it is made.
TEST_F(RealFolders, TheCopyUnpacksNothingOfAPackageTooDeepToRemove) {
  const test::Account& account = test::musician();
  const std::string cache = account.home + "/.cache/corvalynth";
  test::runAs(account, "mkdir -p " + cache);
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> packages;
  std::vector<std::string> targets;
  for (const int levels : {300, 19000}) {
    const std::string package = cache + "/deep-" + std::to_string(levels) + ".zip";
    addMembers(package, {"Deep.vst3/Contents/Info.plist", "Deep.vst3/" + nestedFolders(levels) + "deep"});
    ASSERT_EQ(::chown(package.c_str(), account.uid, account.uid), 0);
    packages.push_back(package);
    targets.push_back(test::kRealVst3Folder + "Deep-" + std::to_string(levels) + ".vst3");
    commands.push_back({"unzip", package, "Deep.vst3", targets.back()});
  }
  const auto replies = machine->sendToPrivilegedCopy(account, commands);
  ASSERT_EQ(replies.size(), commands.size());
  for (std::size_t i = 0; i < replies.size(); ++i) {
    EXPECT_FALSE(replies[i].success) << packages[i];
    EXPECT_EQ(replies[i].message, "Error when executing command: The package '" + packages[i] + "' " + kTooDeep);
    EXPECT_FALSE(fs::exists(fs::symlink_status(targets[i]))) << targets[i];
  }
}

// Root's install (which unpacks in the program) and the account's (through
// its copy) of a plug-in whose package holds such a member fail with the
// reason and leave nothing of the plug-in.
TEST_F(RealFolders, AnInstallOfAPackageTooDeepToRemoveFailsAndLeavesNothing) {
  // The catalogue is served to every later case of this process as well.
  const std::string package = test::RealMachine::documentRoot() + "/files/releases/EchoLane-1.1.0.zip";
  const test::ScopedRestore restore([package, original = test::readFile(package)] {
    test::writeFile(package, original);
  });
  addMembers(package, {"EchoLane.vst3/Contents/Resources/" + nestedFolders(300) + "deep.smp"});
  for (const test::Account* account : {&test::rootAccount(), &test::musician()}) {
    SCOPED_TRACE(account->name);
    const std::size_t toldBefore = test::countOf(machine->log(), kTooDeep);
    const test::ProgramResult result = machine->run(*account, test::unattendedRun("install", "Echo Lane"));
    EXPECT_NE(result.exitCode, 0) << result.output;
    EXPECT_GT(test::countOf(machine->log(), kTooDeep), toldBefore) << machine->log();
    expectNothingOfEchoLane();
  }
}

}  // namespace
}  // namespace corvalynth
