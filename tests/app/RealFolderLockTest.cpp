// The single-instance lock, the session lock and the instance channel on the
// real folders (see RealMachine.h): what another account makes first, in the
// shared "/tmp" or in the shared data folder, stops no run of this account;
// while another account's installer runs, this account's window start is
// told so, and its unattended runs go on after that installer's work.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <functional>

#include "foundation/process/StartupInfo.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/app/RealFolderTexts.h"
#include "tests/app/RealMachine.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

const std::string kMachineLock = test::kRealDataFolder + "." + wideToUtf8(kSingleInstanceLockName);

std::vector<std::string> unattended(const std::string& action) {
  return test::unattendedRun(action, "Echo Lane", {"--vst2Path", "/usr/local/lib/vst/Corvalynth"});
}

// The second account makes, in the shared "/tmp", what the installer of
// earlier versions kept there: the first account's session lock, the
// single-instance lock and the instance channel, each as a file only it may
// open, as a FIFO, as a link and as a folder. The first account installs,
// syncs and uninstalls.
TEST_F(RealFolders, WhatAnotherAccountMakesInTmpStopsNoRun) {
  const test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  const std::vector<std::string> names{"/tmp/.cvl_session_" + std::to_string(test::musician().uid),
                                       "/tmp/." + wideToUtf8(kSingleInstanceLockName),
                                       "/tmp/com.corvalynth." + wideToUtf8(kInstanceChannelName)};
  struct Case {
    const char* name;
    const char* plant;  // a shell command that makes "$1"
  };
  for (const Case& c : {Case{"a file", "touch \"$1\"; chmod 0600 \"$1\""}, Case{"a FIFO", "mkfifo -m 0600 \"$1\""},
                        Case{"a link", "ln -s /opt/corvalynth/server.txt \"$1\""},
                        Case{"a folder", "mkdir -m 0700 \"$1\""}}) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : names) {
      fs::remove_all(name);
      test::runAs(test::secondMusician(), std::string("set -- ") + name + "; " + c.plant);
    }
    for (const char* action : {"install", "sync", "uninstall"}) {
      const test::ProgramResult result = machine->run(test::musician(), unattended(action));
      EXPECT_EQ(result.exitCode, 0) << action << ": " << result.output << machine->log();
    }
    EXPECT_EQ(machine->log().find("Could not open the lock file"), std::string::npos) << machine->log();
  }
}

// A data folder of an earlier version has no lock file of root's, and the
// second account, which may write there, makes one only it may open. The
// first account's install is not stopped, and its privileged copy puts the
// file aside and makes root's.
TEST_F(RealFolders, ALockFileAnotherAccountMadeInTheDataFolderGoesAside) {
  test::ProgramResult result = machine->run(test::musician(), unattended("install"));
  ASSERT_EQ(result.exitCode, 0) << result.output << machine->log();
  const auto made = test::ownershipOf(kMachineLock);
  ASSERT_TRUE(made) << "made with the data folder";
  EXPECT_EQ(made->owner, 0u);
  EXPECT_EQ(made->mode, 0644u);

  fs::remove(kMachineLock);
  test::runAs(test::secondMusician(), "touch " + kMachineLock + "; chmod 0600 " + kMachineLock);
  result = machine->run(test::musician(), unattended("uninstall"));
  ASSERT_EQ(result.exitCode, 0) << result.output << machine->log();
  EXPECT_NE(machine->log().find("Could not open the lock file " + kMachineLock), std::string::npos) << machine->log();
  const auto claimed = test::ownershipOf(kMachineLock);
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->owner, 0u);
  EXPECT_EQ(claimed->mode, 0644u);
  const auto aside =
      test::ownershipOf(test::foreignAsideOf(test::kRealDataFolder, wideToUtf8(kSingleInstanceLockName)));
  ASSERT_TRUE(aside) << machine->log();
  EXPECT_EQ(aside->owner, test::secondMusician().uid);
}

// A window start of the first account while the second account's installer
// is open: it ends with 1 and says where (in its dialog, on standard error
// here, where no display is).
void expectTheWindowStartIsTold(const test::RealMachine& machine) {
  const test::ProgramResult result = machine.run(test::musician(), {"--skipUpdate"});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("Corvalynth Installer is open in another account\n" +
                                      test::openInAccount(test::secondMusician().name)), std::string::npos)
      << result.output;
}

// While the second account's unattended install runs (held up at the
// release index, with the data folder's lock), the first account's window
// start is told where the installer is open. The unattended installs of the
// first account and of root go on: each waits for the data folder's lock
// and installs once the second account's install has ended. The second
// account's own second start is not told.
TEST_F(RealFolders, WhileAnotherAccountsInstallerRunsUnattendedRunsWaitForItAndAWindowStartIsTold) {
  const test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  machine->server().script("files/releases/index.json", R"({"stall_before_headers": true, "stall_seconds": 600, "times": 1})");
  test::ChildProcess other(
      machine->commandAs(test::secondMusician(), test::RealMachine::executable(), unattended("install")), false);
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return !machine->server().requestsFor("files/releases/index.json").empty(); }))
      << machine->log();

  expectTheWindowStartIsTold(*machine);
  // The second account's own window start is its second instance: it hands
  // its command line on and ends, told nothing.
  const test::ProgramResult second = machine->run(test::secondMusician(), {"--skipUpdate"});
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(second.output.find("is open in"), std::string::npos) << second.output;

  const std::string waiting = "Waiting for another installation to finish.";
  // Another plug-in than the second account's: its presets folder would be that account's.
  test::ChildProcess first(machine->commandAs(test::musician(), test::RealMachine::executable(),
                                              test::unattendedRun("install", "Glass Pad")),
                           false);
  test::ChildProcess root(
      machine->commandAs(test::rootAccount(), test::RealMachine::executable(), unattended("install")), false);
  // Each waits, or (as an unattended run must not) ends at once.
  ASSERT_TRUE(test::pumpMainLoopUntil(
      [&] {
        return test::countOf(machine->log(), waiting) == 2 || first.waitFor(std::chrono::milliseconds(0)).has_value() ||
               root.waitFor(std::chrono::milliseconds(0)).has_value();
      }))
      << machine->log();
  ASSERT_EQ(test::countOf(machine->log(), waiting), 2u) << machine->log();
  for (const char* bundle : {"EchoLane.vst3", "GlassPad.vst3"}) {
    EXPECT_FALSE(fs::exists(test::kRealVst3Folder + bundle)) << "nothing is installed before the lock is free";
  }

  EXPECT_EQ(machine->server().releaseStalls(), 1);
  EXPECT_EQ(other.wait(), 0) << machine->log();
  EXPECT_EQ(first.wait(), 0) << machine->log();
  EXPECT_EQ(root.wait(), 0) << machine->log();
  for (const char* bundle : {"EchoLane.vst3", "GlassPad.vst3"}) {
    EXPECT_TRUE(fs::exists(test::kRealVst3Folder + bundle)) << machine->log();
  }
  EXPECT_EQ(test::countOf(machine->log(), "as well: this unattended run goes on."), 2u) << machine->log();
}

// Any account may open root's lock file and hold its lock without running
// the installer: here flock(1) as the second account. The unattended runs of
// the first account and of root install and uninstall all the same; only
// the first account's window start is told, as for an open installer.
TEST_F(RealFolders, AnotherAccountHoldingTheMachineLockStopsNoUnattendedRun) {
  const test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  // Root's run makes the lock file with the data folder.
  ASSERT_EQ(machine->run(test::rootAccount(), unattended("uninstall")).exitCode, 0) << machine->log();
  ASSERT_TRUE(fs::exists(kMachineLock));
  const std::string id = std::to_string(test::secondMusician().uid);
  // flock(1) opens the file read-only, locks it and becomes its command, one
  // process that holds the lock until the test ends it.
  test::ChildProcess holder({"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "/usr/bin/flock",
                             "--no-fork", "-x", kMachineLock, "/bin/sh", "-c",
                             "touch /tmp/machine-lock-held; exec sleep 600"},
                            false);
  ASSERT_TRUE(test::pumpMainLoopUntil([] { return fs::exists("/tmp/machine-lock-held"); }));

  test::expectUnattendedRunsGoOn(*machine);
  expectTheWindowStartIsTold(*machine);
}

}  // namespace
}  // namespace corvalynth
