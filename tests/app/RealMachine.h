#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/ProgramRunner.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StandInServer.h"

namespace corvalynth::test {

// An account of the machine the program runs under.
struct Account {
  uid_t uid;
  std::string name;
  std::string home;
};

// Root, and two ordinary accounts that exist only inside the test's private
// mount namespace (its own copy of the password and group databases).
const Account& rootAccount();
const Account& musician();
const Account& secondMusician();

// The machine as the program meets it outside the sandbox: no
// CORVALYNTH_ROOT, the real folders "/opt/corvalynth/", "/usr/local/lib/…"
// and "/tmp", accounts from the password database. A test program that
// links this file runs its cases as process 1 of a PID namespace and in a
// mount namespace of its own, made before main (as root; elsewhere, or where
// they cannot be made, its cases skip with the reason): "/proc" shows only the
// namespace's processes, and each object ends every other process of the
// namespace, and reaps it, before its mounts go. For each object "/opt",
// "/usr/local/lib", "/usr/local/bin", "/tmp", "/root", "/home", "/mnt",
// "/media" and "/dev/shm" are fresh tmpfs mounts (root-owned, 0755; "/tmp"
// and "/dev/shm" 1777; "/root" 0700), "/etc" a fresh copy of the machine's,
// and "/usr/lib" (with the hosts' plug-in folders "vst", "vst3", "lxvst",
// "clap", "lv2", "ladspa", "dssi"), "/usr/share" and "/var" overlays that
// show the machine's content and take what is made there into a fresh
// layer; the rest of the machine is read-only. So the machine's own
// folders, lock files and pipes are never touched and no case can reach
// them: only the test run's own source and build folders stay writable,
// bound back where they lie below a fresh mount. The built bundle is copied
// into a root-owned folder of the namespace (on a tmpfs over "/srv", where
// the privileged copy never acts for an account), with a set-user-id root
// stand-in for the elevation launcher beside it. The object also starts the
// server stand-in on the demo catalogue and writes its address into
// "/opt/corvalynth/server.txt" (root's, 0644), as an administrator would.
class RealMachine {
 public:
  // Why the namespace was not made (not root, no permission), or nothing
  // when it was. Lays out what it keeps for the process on the first call.
  static std::optional<std::string> unavailableReason();

  RealMachine();
  ~RealMachine();
  RealMachine(const RealMachine&) = delete;
  RealMachine& operator=(const RealMachine&) = delete;

  StandInServer& server() { return *server_; }
  // The root-owned copy of the bundle that the accounts run, and its
  // executable.
  static std::string bundle();
  static std::string executable();
  static std::string elevationLauncher();
  // The same stand-in, which passes on the caller's whole environment, as a
  // launcher set up to keep it does.
  static std::string environmentKeepingLauncher();
  // The programs the elevation stand-in was asked to start since this object
  // was made (the path its prompt would name), one per request.
  std::vector<std::string> elevationRequests() const;
  // The folder the server stand-in serves (the demo catalogue, root's).
  static std::string documentRoot();

  // The environment of a run of the program by `account`: a login's
  // (PATH, HOME, USER, LOGNAME), the elevation stand-in, the sanitizers'
  // settings; then `extra` ("NAME=value").
  std::vector<std::string> environmentOf(const Account& account, const std::vector<std::string>& extra = {}) const;
  // The command line that runs `program` as `account` in that environment.
  std::vector<std::string> commandAs(const Account& account, const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& extraEnvironment = {}) const;
  // Runs the program to its end as `account`.
  ProgramResult run(const Account& account, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& extraEnvironment = {}) const;

  // Runs the executable of `bundle` to its end as `account`, and gives what
  // the elevation stand-in was asked to start meanwhile (empty: not asked).
  struct LaunchedRun {
    ProgramResult result;
    std::vector<std::string> requests;
  };
  LaunchedRun runBundle(const Account& account, const std::string& bundle,
                        const std::vector<std::string>& arguments) const;

  // The shared log file, "/opt/corvalynth/corvaLynth.log".
  std::string log() const;

  // A process of `account` (tests/app/ChannelProbe.cpp) starts a privileged
  // copy itself through the elevation launcher, as any program of that
  // account could once the copy was approved, and sends it `commands` (each
  // the command word and its arguments) over the copy's own channel.
  // The copy is told the account's folders as the installer tells them (its
  // presets, cache and old data folder), then `copyArguments` ("--folder",
  // "/usr/local/lib/vst/Studio", …). Fails the test when the channel fails.
  // With `startedUnder` (a command line) the account's process is started by
  // that command: "prlimit --fsize=4096 --" sets limits the account could set
  // itself, which the copy inherits; strace injecting a failed call stands in
  // for a race the account may run as often as it likes. `extraEnvironment`
  // ("NAME=value") is the account's process's besides.
  struct CopyReply {
    bool success;
    std::string message;
  };
  std::vector<CopyReply> sendToPrivilegedCopy(const Account& account,
                                              const std::vector<std::vector<std::string>>& commands,
                                              const std::vector<std::string>& copyArguments = {},
                                              const std::vector<std::string>& startedUnder = {},
                                              const std::vector<std::string>& extraEnvironment = {}) const;
  // The account's process as sendToPrivilegedCopy runs it, with
  // `extraEnvironment` ("NAME=value") and no expectation: the channel may fail.
  ProgramResult runChannelProbe(const Account& account, const std::vector<std::vector<std::string>>& commands,
                                const std::vector<std::string>& copyArguments,
                                const std::vector<std::string>& extraEnvironment) const;
  // The same copy, kept running: the account's process sends `commands`,
  // prints each reply as a line ("success" or "error", a tab, the message),
  // then "held", and keeps the copy until the returned process is ended.
  std::unique_ptr<ChildProcess> startHeldPrivilegedCopy(const Account& account,
                                                        const std::vector<std::vector<std::string>>& commands) const;
  // The probe's executable, inside the namespace's root-owned folder.
  static std::string channelProbe();

  // Whether `path`, or a folder on its way, is one of the machine's own
  // folders that the fresh mounts hide (as it was when the namespace was
  // entered), wherever it shows: what is made there lands outside the
  // namespace.
  static bool reachesMachineFolder(const std::string& path);

 private:
  void setUp();
  // Ends the server and every other process of the namespace, then takes
  // down the mounts made so far.
  void tearDown();

  std::unique_ptr<StandInServer> server_;
  // The mounts the object has made, in order.
  std::vector<std::string> mounts_;
};

// The real folders the program installs into.
inline const std::string kRealVst3Folder = "/usr/local/lib/vst3/Corvalynth/";
inline const std::string kRealVst2Folder = "/usr/local/lib/vst/Corvalynth/";
inline const std::string kRealDataFolder = "/opt/corvalynth/";

// The arguments of an unattended run without the self-update:
// "--skipUpdate --quiet <action> --plugins <plugins>", then `more`.
std::vector<std::string> unattendedRun(const std::string& action, const std::string& plugins,
                                       const std::vector<std::string>& more = {});

// A limit on the size of the files a process writes (RLIMIT_FSIZE), which
// an account may set on its own processes: 64 KiB above the shared log's
// size now, so that the copy that inherits it can still log. And the
// command line that starts a process under `limit` (sendToPrivilegedCopy's
// `startedUnder`).
std::uintmax_t fileSizeLimitAboveTheLog();
std::vector<std::string> underFileSizeLimit(std::uintmax_t limit);

// While another account's installer is open: the first account's unattended
// install and uninstall of "Echo Lane" and then root's install each end with 0
// and leave the plug-in as they say.
void expectUnattendedRunsGoOn(const RealMachine& machine);

// Runs a shell script as `account`, as a process of its own: another account
// plants its files with its own rights.
void runAs(const Account& account, const std::string& script);

// An elevation launcher whose prompt the user dismisses (it ends with 126),
// written into the fresh "/tmp"; returns its path.
std::string dismissingLauncher();
// The same, which first makes the file `marker`: whether it was run at all.
std::string markingLauncher(const std::string& marker);

// Owner and mode bits of a path (not following a link); nothing when it is
// missing.
struct Ownership {
  uid_t owner;
  unsigned mode;
};
std::optional<Ownership> ownershipOf(const std::string& path);

// The names in `folder`, sorted.
std::vector<std::string> namesIn(const std::string& folder);
// Every entry below `folder` as its path, owner and mode, sorted: what a
// case compares before and after a run.
std::vector<std::string> entriesBelow(const std::string& folder);

// A sandbox root (CORVALYNTH_ROOT) as scripts/demo.sh lays it out, made by
// an account of the machine in "/tmp" (private to it): its root, with a data
// folder whose "server.txt" names the server stand-in, and a home of its own.
struct AccountSandbox {
  static AccountSandbox madeBy(const Account& account);

  std::string top;
  std::string root() const { return top + "/root"; }
  std::string home() const { return top + "/home"; }
  std::string data() const { return root() + "/opt/corvalynth/"; }
  // CORVALYNTH_ROOT and HOME for a run in it.
  std::vector<std::string> environment() const { return {"CORVALYNTH_ROOT=" + root(), "HOME=" + home()}; }
};

// A test on the real machine: skipped with the reason where the namespace
// cannot be made, failed there instead when CI requires these tests.
struct RealFolders : ::testing::Test {
  void SetUp() override;
  void TearDown() override { machine.reset(); }

  std::optional<RealMachine> machine;
};

}  // namespace corvalynth::test
