// The single-instance lock, the session lock and the instance channel on the
// real folders (see RealMachine.h): what another account makes first, in the
// shared "/tmp" or in the shared data folder, stops no run of this account;
// while another account's installer runs, this account is told so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <functional>

#include "foundation/process/StartupInfo.h"
#include "sdk/src/common/util/TextUtils.h"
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
  const auto aside = test::ownershipOf(test::kRealDataFolder + "." + wideToUtf8(kSingleInstanceLockName) + ".foreign-1");
  ASSERT_TRUE(aside) << machine->log();
  EXPECT_EQ(aside->owner, test::secondMusician().uid);
}

// While the second account's unattended install runs (held up at the
// release index), the first account's starts end at once and say where the
// installer is open: the window start in its dialog (on standard error
// here, where no display is), the unattended run on standard error, each
// with exit code 1. The second account's own second start is not told. Once the
// second account's install has ended, the first account installs.
TEST_F(RealFolders, WhileAnotherAccountsInstallerRunsThisAccountIsToldToCloseItThere) {
  const test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  machine->server().script("files/releases/index.json", R"({"stall_before_headers": true, "stall_seconds": 600, "times": 1})");
  test::ChildProcess other(
      machine->commandAs(test::secondMusician(), test::RealMachine::executable(), unattended("install")), false);
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return !machine->server().requestsFor("files/releases/index.json").empty(); },
                                      std::chrono::seconds(60)))
      << machine->log();

  const std::string told =
      "Corvalynth Installer is open in the account \"corvaguest\" on this computer. Please close it there first, "
      "then start it again.";
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--skipUpdate"}, unattended("install")}) {
    const test::ProgramResult result = machine->run(test::musician(), arguments);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("Corvalynth Installer is open in another account\n" + told), std::string::npos)
        << result.output;
  }
  EXPECT_FALSE(fs::exists(test::kRealVst3Folder + "EchoLane.vst3"));
  // The second account's own window start is its second instance: it hands
  // its command line on and ends, told nothing.
  const test::ProgramResult second = machine->run(test::secondMusician(), {"--skipUpdate"});
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(second.output.find("is open in"), std::string::npos) << second.output;
  // Root is another account too.
  EXPECT_EQ(machine->run(test::rootAccount(), unattended("install")).exitCode, 1);

  EXPECT_EQ(machine->server().releaseStalls(), 1);
  EXPECT_EQ(other.wait(), 0) << machine->log();
  const test::ProgramResult result = machine->run(test::musician(), unattended("uninstall"));
  EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
  EXPECT_FALSE(fs::exists(test::kRealVst3Folder + "EchoLane.vst3"));
}

}  // namespace
}  // namespace corvalynth
