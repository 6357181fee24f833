// Who can hold up a run that changes the installation, on the real folders
// (see RealMachine.h): an account that was never approved cannot, whatever it
// locks in the shared data folder; an approved account's privileged copy
// makes root's runs wait while it works, and root's runs make it wait.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <set>

#include "tests/app/RealMachine.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using test::RealFolders;

const std::string kLockFile = test::kRealDataFolder + ".installations.lock";
const std::string kWaiting = "Waiting for another installation to finish.";
const std::string kGaveUp = "Another installation did not finish in time; the data folder stays locked";
const std::string kCopyEnds = "Parent process is dead. Closing.";

std::vector<std::string> unattended(const std::string& action, const std::string& plugins = "Echo Lane") {
  return test::unattendedRun(action, plugins);
}

// Runs the program as `account` to its end, unless it starts to wait for
// another installation: a wait would last ten minutes, so the run is ended
// there and nothing is returned.
std::optional<int> runUnlessItWaits(const test::RealMachine& machine, const test::Account& account,
                                    const std::vector<std::string>& arguments) {
  const std::size_t waitsBefore = test::countOf(machine.log(), kWaiting);
  test::ChildProcess run(machine.commandAs(account, test::RealMachine::executable(), arguments), false);
  std::optional<int> ended;
  EXPECT_TRUE(test::pumpMainLoopUntil(
      [&] { return (ended = run.waitFor(0ms)) || test::countOf(machine.log(), kWaiting) > waitsBefore; }));
  return ended;
}

// The second account, never approved and running no installer, opens all it
// can in the data folder (the folder itself, root's files open to every
// account, the log, and a file of its own at the name of root's lock file,
// made before root's was there) and holds a lock on each. The unattended
// installs of the first account and of root do not wait: they install, and
// the second account's file goes aside for root's.
TEST_F(RealFolders, AnAccountThatWasNeverApprovedHoldsNoRunUp) {
  const test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  ASSERT_EQ(machine->run(test::rootAccount(), unattended("uninstall")).exitCode, 0) << machine->log();
  // As in a data folder of an earlier version, which had no such file.
  fs::remove(kLockFile);
  test::runAs(test::secondMusician(), "touch " + kLockFile + "; chmod 0644 " + kLockFile);

  const std::string id = std::to_string(test::secondMusician().uid);
  const std::string lockEverything =
      "find /opt/corvalynth -print0 | { while IFS= read -r -d '' entry; do "
      "exec {fd}<\"$entry\" 2>/dev/null || continue; flock -n -x \"$fd\" && echo \"$entry\"; done; "
      "echo held; exec sleep 600; }";
  test::ChildProcess holder({"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "/bin/bash",
                             "-c", lockEverything},
                            true);
  std::set<std::string> locked;
  for (std::optional<std::string> line; (line = holder.readLine()) && *line != "held";) locked.insert(*line);
  for (const std::string& path : {std::string("/opt/corvalynth"), kLockFile, test::kRealDataFolder + "corvaLynth.log"}) {
    EXPECT_TRUE(locked.count(path)) << path << " is not locked by the second account";
  }

  struct Run {
    const test::Account* account;
    const char* plugin;
    const char* bundle;
  };
  for (const Run& run : {Run{&test::musician(), "Echo Lane", "EchoLane.vst3"},
                         Run{&test::rootAccount(), "Glass Pad", "GlassPad.vst3"}}) {
    SCOPED_TRACE(run.account->name);
    const std::optional<int> exitCode = runUnlessItWaits(*machine, *run.account, unattended("install", run.plugin));
    ASSERT_TRUE(exitCode) << "the run waits for the second account's locks\n" << machine->log();
    EXPECT_EQ(*exitCode, 0) << machine->log();
    EXPECT_TRUE(fs::exists(test::kRealVst3Folder + run.bundle)) << machine->log();
  }
  const auto lockFile = test::ownershipOf(kLockFile);
  ASSERT_TRUE(lockFile);
  EXPECT_EQ(lockFile->owner, 0u);
  EXPECT_EQ(lockFile->mode, 0600u);
  EXPECT_NE(machine->log().find("'" + kLockFile + "' was not the installer's lock file: it went aside as '"),
            std::string::npos)
      << machine->log();
}

// The first account's privileged copy, approved, has made a folder and is
// kept running without being told that the work is done: it holds the
// machine's lock. Root's unattended install gives up after a short wait with
// its message, and with the default wait installs once the copy has ended.
// While a process of root's holds the lock, the first account's install
// fails in its copy's command with the same message, and a copy whose
// installer ends while it waits ends too. A copy that was told that the
// work is done holds nothing.
TEST_F(RealFolders, AnApprovedAccountsCopyAndRootsRunsTakeTurns) {
  const test::ScopedEnvironment noDisplay("DISPLAY", nullptr);
  const std::string shortWait = "CORVALYNTH_LOCK_WAIT_MS=500";
  {
    const auto copy = machine->startHeldPrivilegedCopy(test::musician(), {{"create", test::kRealVst3Folder}});
    ASSERT_EQ(copy->readLine(), std::optional<std::string>("success\t")) << machine->log();
    ASSERT_EQ(copy->readLine(), std::optional<std::string>("held"));

    const test::ProgramResult gaveUp = machine->run(test::rootAccount(), unattended("install"), {shortWait});
    ASSERT_EQ(gaveUp.exitCode, 1) << gaveUp.output << machine->log();
    EXPECT_NE(gaveUp.output.find(kGaveUp), std::string::npos) << gaveUp.output;
    EXPECT_FALSE(fs::exists(test::kRealVst3Folder + "EchoLane.vst3"));

    const std::size_t waitsBefore = test::countOf(machine->log(), kWaiting);
    test::ChildProcess root(
        machine->commandAs(test::rootAccount(), test::RealMachine::executable(), unattended("install")), false);
    ASSERT_TRUE(test::pumpMainLoopUntil(
        [&] { return test::countOf(machine->log(), kWaiting) > waitsBefore || root.waitFor(0ms).has_value(); }));
    ASSERT_GT(test::countOf(machine->log(), kWaiting), waitsBefore) << machine->log();
    copy->terminate();
    EXPECT_EQ(root.wait(), 0) << machine->log();
    EXPECT_TRUE(fs::exists(test::kRealVst3Folder + "EchoLane.vst3")) << machine->log();
  }
  {
    test::ChildProcess rootsLock({"flock", "--no-fork", "-x", kLockFile, "sh", "-c", "echo locked; exec sleep 600"},
                                 true);
    ASSERT_EQ(rootsLock.readLine(), std::optional<std::string>("locked"));
    const test::ProgramResult failed = machine->run(test::musician(), unattended("install", "Glass Pad"), {shortWait});
    EXPECT_NE(failed.exitCode, 0) << failed.output;
    EXPECT_NE(failed.output.find(kGaveUp), std::string::npos) << failed.output << machine->log();

    // A copy whose installer goes while it waits ends, its command not run.
    const std::size_t waitsBefore = test::countOf(machine->log(), kWaiting);
    const std::size_t endsBefore = test::countOf(machine->log(), kCopyEnds);
    test::ChildProcess first(machine->commandAs(test::musician(), test::RealMachine::executable(),
                                                unattended("install", "Glass Pad")),
                             false);
    ASSERT_TRUE(test::pumpMainLoopUntil([&] { return test::countOf(machine->log(), kWaiting) > waitsBefore; }));
    first.terminate();
    EXPECT_TRUE(test::pumpMainLoopUntil([&] { return test::countOf(machine->log(), kCopyEnds) > endsBefore; }))
        << machine->log();
    EXPECT_FALSE(fs::exists(test::kRealVst3Folder + "GlassPad.vst3"));
    EXPECT_FALSE(fs::exists(test::kRealVst3Folder + ".GlassPad.vst3.installing"));
  }
  {
    const auto copy =
        machine->startHeldPrivilegedCopy(test::musician(), {{"create", test::kRealVst3Folder}, {"release"}});
    for (const char* line : {"success\t", "success\t", "held"}) {
      ASSERT_EQ(copy->readLine(), std::optional<std::string>(line)) << machine->log();
    }
    const std::optional<int> exitCode = runUnlessItWaits(*machine, test::rootAccount(), unattended("uninstall"));
    ASSERT_TRUE(exitCode) << "root's run waits for a copy that was told the work is done\n" << machine->log();
    EXPECT_EQ(*exitCode, 0) << machine->log();
  }
}

}  // namespace
}  // namespace corvalynth
