// Root's runs started with another account's environment (su -c, sudo -E,
// a launcher that keeps it) on the real folders (see RealMachine.h): root
// takes its own folders from its password entry, or from a variable only
// where root alone can change the whole way, and the privileged copy that
// serves an account honours none of the program's variables of that
// account's. A relative sandbox root works from where it was given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/app/SyscallTrace.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth::rootenvironment {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

// A folder of root's that only root may change, made by root.
std::string rootsOwnFolder(const std::string& path) {
  test::runAs(test::rootAccount(), "mkdir -m 0755 -p " + path);
  return path;
}

// Root's quiet install typed in another account's session: its HOME,
// XDG_CACHE_HOME and XDG_DATA_HOME name that account's folders, or its link
// to a folder of root's. Root writes nothing in the account's folders nor
// through its link, and keeps its downloads in its own cache folder.
TEST_F(RealFolders, RootsQuietRunTakesNoFolderFromAnotherAccountsEnvironment) {
  const test::Account& account = test::musician();
  const std::string linked = rootsOwnFolder("/tmp/roots-own");
  test::runAs(account, "cd " + account.home + " && mkdir cache data && ln -s " + linked + " to-roots");
  const std::vector<std::string> before = test::entriesBelow(account.home);
  const struct {
    std::string cache, data;
  } environments[] = {{account.home + "/cache", account.home + "/to-roots"},
                      {account.home + "/to-roots", account.home + "/data"}};
  for (const auto& environment : environments) {
    SCOPED_TRACE(environment.cache + " " + environment.data);
    const test::ProgramResult result =
        machine->run(test::rootAccount(), test::unattendedRun("install", "Echo Lane"),
                     {"HOME=" + account.home, "XDG_CACHE_HOME=" + environment.cache,
                      "XDG_DATA_HOME=" + environment.data});
    EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
    EXPECT_EQ(test::entriesBelow(account.home), before);
    EXPECT_EQ(test::namesIn(linked), std::vector<std::string>{});
  }
  EXPECT_TRUE(fs::exists(test::kRealVst3Folder + "EchoLane.vst3"));
  EXPECT_FALSE(test::namesIn("/root/.cache/corvalynth/downloads").empty());
}

// An account's own process starts the privileged copy through a launcher
// that keeps the account's environment (and sets no sandbox root): with
// CORVALYNTH_NO_FLUSH set, the copy still flushes a plug-in's new factory
// presets before they take the installed ones' place (what every account's
// plug-ins read); with HOME, XDG_CACHE_HOME and XDG_DATA_HOME naming a
// folder root alone can change (which root's own runs would take), it
// writes nothing there.
TEST_F(RealFolders, ACopyServingAnAccountHonoursNoneOfItsVariables) {
  if (!fs::exists(test::kStrace)) GTEST_SKIP() << test::kStrace << " is missing";
  const test::Account& account = test::musician();
  ASSERT_EQ(machine->run(test::rootAccount(), test::unattendedRun("install", "Echo Lane")).exitCode, 0)
      << machine->log();
  const std::string presets = test::kRealDataFolder + "presets/echolane/Factory Presets";
  ASSERT_TRUE(fs::is_directory(presets));
  const std::string steered = rootsOwnFolder("/usr/local/lib/steered");
  const std::string package = account.home + "/.cache/corvalynth/presets.zip";
  test::runAs(account, "mkdir -p " + account.home + "/.cache/corvalynth");
  test::ZipBuilder().file("Bright.cvlpreset", "bright\n").write(package);
  ASSERT_EQ(::chown(package.c_str(), account.uid, account.uid), 0);
  const std::string output = "/tmp/copy-flushes";
  const std::vector<std::string> traced{test::kStrace, "-f", "-qq", "-e", "trace=fsync,renameat2", "-o", output};

  const auto replies = machine->sendToPrivilegedCopy(
      account, {{"unzip", package, "", presets}}, {}, traced,
      {"CORVALYNTH_ELEVATION_LAUNCHER=" + test::RealMachine::environmentKeepingLauncher(), "CORVALYNTH_NO_FLUSH=1",
       "HOME=" + steered, "XDG_CACHE_HOME=" + steered, "XDG_DATA_HOME=" + steered});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].success) << replies[0].message << machine->log();
  EXPECT_EQ(test::readFile(presets + "/Bright.cvlpreset"), "bright\n");
  const test::SyscallTrace trace = test::SyscallTrace::read(output);
  const std::size_t swap = trace.find({"renameat2(", "RENAME_EXCHANGE"});
  ASSERT_NE(swap, std::string::npos) << test::readFile(output);
  EXPECT_LT(trace.find({"fsync(", "= 0"}), swap) << "no flush before the swap:\n" << test::readFile(output);
  EXPECT_EQ(test::namesIn(steered), std::vector<std::string>{});
}

// A relative sandbox root, as the demo's own command line might give it:
// the run takes it from the folder it was started in, and installs the
// plug-in with its presets there.
TEST_F(RealFolders, ARelativeSandboxRootIsTakenFromTheCurrentFolder) {
  const test::Account& account = test::musician();
  const test::AccountSandbox sandbox = test::AccountSandbox::madeBy(account);
  std::vector<std::string> command =
      machine->commandAs(account, test::RealMachine::executable(), test::unattendedRun("install", "Echo Lane"),
                         {"CORVALYNTH_ROOT=root", "HOME=" + sandbox.home()});
  const auto env = std::find(command.begin(), command.end(), "/usr/bin/env");
  ASSERT_NE(env, command.end());
  command.insert(env + 1, {"-C", sandbox.top});
  const test::ProgramResult result = test::runInstallerProgram(command.front(), {command.begin() + 1, command.end()});
  const std::string log = test::readFile(sandbox.data() + "corvaLynth.log");
  EXPECT_EQ(result.exitCode, 0) << result.output << log;
  for (const std::string& installed : {sandbox.data() + "presets/echolane/Factory Presets",
                                       sandbox.root() + "/usr/local/lib/vst3/Corvalynth/EchoLane.vst3"}) {
    const auto ownership = test::ownershipOf(installed);
    ASSERT_TRUE(ownership) << installed << "\n" << result.output << log;
    EXPECT_EQ(ownership->owner, account.uid) << installed;
  }
  EXPECT_FALSE(fs::exists(test::kRealVst3Folder));
}

}  // namespace
}  // namespace corvalynth::rootenvironment
