// Installs that fail halfway through a swap, on the real folders as an
// ordinary account: the privileged copy renames an installed bundle or
// support folder aside, and before its reply arrives the copy is killed, or
// a reply that answers no request reaches the installer; or the copy is
// refused the rename that puts the new folder in place. What was installed
// before is there again when the run ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/app/SyscallTrace.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Polling.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

// The bundles a failed swap could lose, with where they go aside meanwhile.
struct Bundle {
  std::string installed;
  std::string aside;
};
const std::vector<Bundle> kBundles = {
    {test::kRealDataFolder + "Driftcell.core", test::kRealDataFolder + ".Driftcell.core.replaced"},
    {test::kRealDataFolder + "banks/TideBank.bank", test::kRealDataFolder + "banks/.TideBank.bank.replaced"},
};

// strace's options that do `action` (an action of "-e inject") to every
// rename, or to those in `folder` when one is given.
std::string onRenames(const std::string& action, const std::string& folder = "") {
  return (folder.empty() ? "" : "-P " + folder + " ") + "-e inject=rename,renameat,renameat2:" + action;
}

// An elevation launcher whose first privileged copy runs under strace with
// `tampering` (onRenames). strace traces it from a process of its own, so
// that the copy keeps the launcher's place: the child of the installer that
// it serves, with the id that the launcher leaves in
// "/tmp/tampering-launcher.pid". Later copies run as usual.
std::string tamperingLauncher(const std::string& tampering) {
  const std::string path = "/tmp/tampering-launcher";
  test::writeFile(path, "#!/bin/sh\n"
                        "if mkdir /tmp/tampering-launcher.used 2>/dev/null; then\n"
                        "  echo $$ > /tmp/tampering-launcher.pid\n"
                        "  exec " + test::RealMachine::elevationLauncher() + " " + test::kStrace +
                            " -D -f -qq -o /dev/null -e trace=rename,renameat,renameat2 " + tampering + " \"$@\"\n"
                            "fi\n"
                            "exec " + test::RealMachine::elevationLauncher() + " \"$@\"\n");
  EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
  return path;
}

// The privileged copy that the tampering launcher's strace traces.
std::optional<pid_t> tracedPrivilegedCopy() {
  const std::string copy = test::readFile("/tmp/tampering-launcher.pid");
  if (copy.empty()) return std::nullopt;
  return std::stoi(copy);
}

// The FIFO on which the installer of `account` reads its privileged copy's
// replies.
std::optional<std::string> replyPipe(const test::Account& account) {
  for (fs::directory_iterator it("/tmp"), end; it != end; ++it) {
    const std::string path = it->path().string();
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode) && info.st_uid == account.uid &&
        path.size() > 2 && path.compare(path.size() - 2, 2, "_2") == 0) {
      return path;
    }
  }
  return std::nullopt;
}

void killPrivilegedCopy() {
  const std::optional<pid_t> copy = tracedPrivilegedCopy();
  ASSERT_TRUE(copy);
  ASSERT_EQ(::kill(*copy, SIGKILL), 0);
}

// A process of the account writes a reply to a request that was never sent
// onto the reply pipe: a reply frame (length, then the fields split by NUL).
void sendStrayReply() {
  const std::optional<std::string> pipe = replyPipe(test::musician());
  ASSERT_TRUE(pipe);
  const std::string fields("1000000\0success\0", 16);
  const std::string frame = std::string{static_cast<char>(fields.size()), 0, 0, 0} + fields;
  test::writeFile("/tmp/stray-reply", frame);
  const std::string id = std::to_string(test::musician().uid);
  const std::string command = "/usr/bin/setpriv --reuid=" + id + " --regid=" + id +
                              " --clear-groups /bin/sh -c 'cat /tmp/stray-reply > " + *pipe + "'";
  ASSERT_EQ(::system(command.c_str()), 0);
}

// Changes a byte of every installed bundle, so that the next install
// replaces them all.
void changeInstalledBundles() {
  for (const Bundle& bundle : kBundles) {
    for (fs::recursive_directory_iterator it(bundle.installed), end; it != end; ++it) {
      if (!fs::is_regular_file(it->symlink_status())) continue;
      ASSERT_TRUE(test::changeMiddleByte(it->path().string()));
      break;
    }
  }
}

// How a run of the musician's installer is made to fail in a swap.
struct Interruption {
  std::string name;
  std::string tampering;  // what strace does to the first privileged copy's renames
  // Done once the installed folder is aside; none where the tampering alone
  // fails the swap.
  std::function<void()> interrupt;
  std::string logged;
};

// Each rename stops the copy once it is done, until the test lets it go on:
// the installed folder is aside, and the interruption comes, however slowly
// the test gets there.
const std::vector<Interruption> kInterruptionsWhileAside = {
    {"the privileged copy killed", onRenames("signal=SIGSTOP"), killPrivilegedCopy, "Could not execute command."},
    {"a reply to no request", onRenames("signal=SIGSTOP"), sendStrayReply, "Command queue out of sync"},
};

// Whether the process is stopped (by a signal, or for its tracer).
bool stopped(pid_t pid) {
  const std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t nameEnd = stat.rfind(')');
  return nameEnd != std::string::npos && nameEnd + 2 < stat.size() &&
         (stat[nameEnd + 2] == 't' || stat[nameEnd + 2] == 'T');
}

// Runs `install` as the musician, its first privileged copy tampered with
// as `interruption` says; the interruption comes at the first stop of the
// copy at which `aside` holds, and every stop of the copy is let go on. The
// run fails, and logs why.
void runInterrupted(const test::RealMachine& machine, const std::vector<std::string>& install,
                    const Interruption& interruption, const std::function<bool()>& aside) {
  fs::remove_all("/tmp/tampering-launcher.used");
  fs::remove("/tmp/tampering-launcher.pid");
  const std::string launcher = tamperingLauncher(interruption.tampering);
  test::ChildProcess run(machine.commandAs(test::musician(), test::RealMachine::executable(), install,
                                           {"CORVALYNTH_ELEVATION_LAUNCHER=" + launcher}),
                         false);
  bool interrupted = false;
  std::optional<int> status;
  test::pollUntil([&] {
    if ((status = run.waitFor(std::chrono::milliseconds(0)))) return true;
    const std::optional<pid_t> copy = tracedPrivilegedCopy();
    if (!copy || !stopped(*copy)) return false;
    if (interruption.interrupt && !interrupted && aside()) {
      interruption.interrupt();
      interrupted = true;
    }
    ::kill(*copy, SIGCONT);
    return false;
  });
  if (!status) run.terminate();
  EXPECT_TRUE(interrupted || !interruption.interrupt) << "never aside\n" << machine.log();
  EXPECT_EQ(status, std::optional<int>(1)) << (status ? "" : "still running\n") << machine.log();
  EXPECT_NE(machine.log().find(interruption.logged), std::string::npos) << machine.log();
}

TEST_F(RealFolders, AnInstallInterruptedBetweenTheRenamesOfASwapKeepsTheInstalledBundle) {
  const std::vector<std::string> install = test::unattendedRun("install", "Echo Lane, Tide Bank");
  for (const Interruption& interruption : kInterruptionsWhileAside) {
    SCOPED_TRACE(interruption.name);
    const test::ProgramResult result = machine->run(test::musician(), install);
    ASSERT_EQ(result.exitCode, 0) << result.output << machine->log();
    changeInstalledBundles();

    const auto asideAlone = [](const Bundle& bundle) {
      return !fs::exists(bundle.installed) && fs::exists(bundle.aside);
    };
    runInterrupted(*machine, install, interruption,
                   [&] { return asideAlone(kBundles[0]) || asideAlone(kBundles[1]); });
    for (const Bundle& bundle : kBundles) {
      EXPECT_TRUE(fs::is_directory(bundle.installed + "/Contents")) << bundle.installed << "\n" << machine->log();
      EXPECT_FALSE(fs::exists(bundle.aside)) << bundle.aside;
    }
  }
}

// The installed support folder whose marker names an older package is
// replaced like a bundle: a run that fails in that swap leaves it, with its
// marker.
TEST_F(RealFolders, AnInstallThatFailsInTheSwapOfSupportFilesKeepsThemWithTheirMarker) {
  const std::string dependencies = test::kRealDataFolder + "dependencies";
  const std::string folder = dependencies + "/CorvaRuntime";
  const std::string marker = folder + ".installed";
  const std::string staging = dependencies + "/.CorvaRuntime.installing";
  const std::string aside = dependencies + "/.CorvaRuntime.replaced";
  const std::vector<std::string> install = test::unattendedRun("install", "Echo Lane");
  std::vector<Interruption> interruptions = kInterruptionsWhileAside;
  // The copy's first rename in the folder gives the folder it unpacks into
  // its held name, its second puts the unpacked folder at its staging name,
  // its third sets the installed one aside, its fourth puts the new one in
  // place.
  interruptions.push_back({"the new folder refused its place", onRenames("error=EACCES:when=4", dependencies),
                           nullptr, "Could not move '" + staging + "' to '" + folder + "'"});
  for (const Interruption& interruption : interruptions) {
    SCOPED_TRACE(interruption.name);
    const test::ProgramResult result = machine->run(test::musician(), install);
    ASSERT_EQ(result.exitCode, 0) << result.output << machine->log();
    test::writeFile(marker, "CorvaRuntime-1.0.0.zip");

    runInterrupted(*machine, install, interruption, [&] { return !fs::exists(folder); });
    EXPECT_TRUE(fs::is_regular_file(folder + "/lib/libcorvaruntime.1.dylib")) << machine->log();
    EXPECT_EQ(test::readFile(marker), "CorvaRuntime-1.0.0.zip");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(aside));
  }
}

}  // namespace
}  // namespace corvalynth
