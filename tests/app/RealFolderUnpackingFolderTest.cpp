// The private folder a package is unpacked into on the real folders, as it
// stands while the unpacking runs: root's install is ended there by strace,
// so the folder stays as it was.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/app/SyscallTrace.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

// The entries of `folder` whose names start with `prefix`.
std::vector<std::string> entriesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  for (fs::directory_iterator it(folder), end; it != end; ++it) {
    if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path().string());
  }
  return found;
}

// Root's install of a plug-in makes a new folder in the VST3 folder to unpack
// the bundle into, and strace ends the run (SIGKILL) at the first open of a
// name in the VST3 folder: that new folder's, before anything is unpacked
// into it. It is closed to every other account (root's, 0700): the second
// account cannot list it.
TEST_F(RealFolders, ThePrivateFolderAPackageIsUnpackedIntoIsClosedToOtherAccounts) {
  if (!fs::exists(test::kStrace)) GTEST_SKIP() << test::kStrace << " is missing";
  const std::string vst3 = test::kRealVst3Folder.substr(0, test::kRealVst3Folder.size() - 1);
  std::vector<std::string> arguments{"-f", "-qq", "-o", "/dev/null", "-P", vst3, "-e", "trace=openat",
                                     "-e", "inject=openat:signal=SIGKILL:when=1"};
  const std::string noLeakCheck = "ASAN_OPTIONS=" + test::sanitizerOptionsUnderTracer();
  for (const std::string& word : machine->commandAs(test::rootAccount(), test::RealMachine::executable(),
                                                    test::unattendedRun("install", "Echo Lane"), {noLeakCheck})) {
    arguments.push_back(word);
  }
  const test::ProgramResult result = test::runInstallerProgram(test::kStrace, arguments);
  EXPECT_EQ(result.exitCode, 128 + SIGKILL) << result.output << machine->log();

  const std::vector<std::string> unpacking = entriesStartingWith(vst3, ".tmp-");
  ASSERT_EQ(unpacking.size(), 1u) << "the run was ended where it had made the folder\n" << machine->log();
  const std::string& folder = unpacking.front();
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)) && fs::is_empty(folder)) << folder;
  const auto ownership = test::ownershipOf(folder);
  ASSERT_TRUE(ownership);
  EXPECT_EQ(ownership->owner, 0u);
  EXPECT_EQ(ownership->mode, 0700u) << std::oct << ownership->mode << " " << folder;
  const std::string id = std::to_string(test::secondMusician().uid);
  const std::string list = "/usr/bin/setpriv --reuid=" + id + " --regid=" + id + " --clear-groups /bin/ls -a '" +
                           folder + "' >/dev/null 2>&1";
  EXPECT_NE(std::system(list.c_str()), 0) << "the second account listed " << folder;
}

}  // namespace
}  // namespace corvalynth
