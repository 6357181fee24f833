#include "tests/app/RealMachine.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/Paths.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/TempRoot.h"

namespace corvalynth::test {

namespace fs = boost::filesystem;

namespace {

// What the namespace keeps for the whole process, on a tmpfs of its own
// over "/srv": a folder that stock systems have and leave empty, and one
// where the privileged copy never acts for an account.
constexpr char kNamespaceMount[] = "/srv";
constexpr char kMachineFolder[] = "/srv/corvalynth-test";

std::string systemFailure(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

void check(int result, const std::string& what) {
  if (result != 0) throw std::runtime_error(systemFailure(what));
}

// The test program's own PID namespace.
//
// A process cannot move itself into a new PID namespace: only the children
// it starts afterwards are born in it. So before main, while the process has
// one thread, a test program run as root makes a PID namespace and a mount
// namespace and forks. The child, process 1 of the new PID namespace, makes
// the mounts private, mounts a "/proc" of its own namespace's processes and
// runs the tests; the parent only waits for it and ends as it ended. No
// process of a case sees a process outside, nor reaches the machine's
// folders through "/proc/<pid>/root" of one. Orphans of a case come to
// process 1, which reaps them when the case ends (endEveryOtherProcess).
// Process 1 ignores the signals it has no handler for, its own too: a write
// to a closed pipe fails with EPIPE instead of ending it, and an abort (a
// failed check, a sanitizer's report) would fall back on a fault, which the
// address sanitizer reports and then spins on. It ends with the status of
// an abort instead (exitOnAbort).

struct ProcessNamespace {
  bool made = false;
  std::string failure;  // why none was made
};

ProcessNamespace& processNamespace() {
  static ProcessNamespace state;
  return state;
}

// Whether the program was started only to list its cases (as CTest's
// discovery of them does): it makes no namespace then.
bool listsCasesOnly() {
  const FileDescriptor commandLine(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  if (commandLine.get() < 0) return false;
  const std::string arguments = readUpTo(commandLine.get(), std::size_t{1} << 20);
  std::istringstream words(arguments);
  for (std::string word; std::getline(words, word, '\0');) {
    if (word == "--gtest_list_tests" || word.rfind("--gtest_list_tests=", 0) == 0) return true;
  }
  return false;
}

pid_t testsProcess = -1;
volatile std::sig_atomic_t endingSignal = 0;

void endTheTests(int signal) {
  endingSignal = signal;
  ::kill(testsProcess, SIGKILL);
}

// The parent's part: waits for the tests' process and ends as it ended. A
// signal that would end the parent (CTest's at its time limit, a Ctrl-C)
// ends the tests' process and with it every process of its namespace, then
// the parent by that signal.
[[noreturn]] void waitForTheTests(pid_t tests) {
  testsProcess = tests;
  struct sigaction action {};
  action.sa_handler = endTheTests;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(signal, &action, nullptr);
  int status = 0;
  while (::waitpid(tests, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(1);
  }
  int signal = endingSignal;
  if (signal == 0 && WIFSIGNALED(status)) signal = WTERMSIG(status);
  if (signal != 0) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    ::_exit(128 + signal);
  }
  ::_exit(WEXITSTATUS(status));
}

void exitOnAbort(int) {
  ::_exit(128 + SIGABRT);
}

// The child's part, as process 1 of the new PID namespace: it ends with its
// parent (which CTest may kill outright), keeps what it mounts from the
// machine's namespace, sees only its own namespace's processes in "/proc"
// and ends on an abort. `parentAlive` is the reading end of a pipe whose
// writing end only the parent holds.
void becomeTheTestsProcess(const FileDescriptor& parentAlive) {
  ProcessNamespace& state = processNamespace();
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ::_exit(1);
  // A parent that ended before that has closed its end of the pipe.
  pollfd parent{parentAlive.get(), POLLIN, 0};
  if (::poll(&parent, 1, 0) != 0) ::_exit(1);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    state.failure = systemFailure("making the mounts private");
    return;
  }
  if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    state.failure = systemFailure("mounting the namespace's /proc");
    return;
  }
  state.made = true;
  struct sigaction onAbort {};
  onAbort.sa_handler = exitOnAbort;
  sigemptyset(&onAbort.sa_mask);
  ::sigaction(SIGABRT, &onAbort, nullptr);
  // The namespace takes the place of the sandbox root that the test main
  // would make in the machine's "/tmp" (and could not remove from there once
  // the rest is read-only).
  ::setenv("CORVALYNTH_ROOT", kMachineFolder, 0);
}

void enterProcessNamespace() {
  ProcessNamespace& state = processNamespace();
  if (::geteuid() != 0) {
    state.failure = "the real-folder tests need root to make a private mount namespace";
    return;
  }
  if (listsCasesOnly()) {
    state.failure = "the program only lists its cases";
    return;
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    state.failure = systemFailure("pipe2");
    return;
  }
  FileDescriptor readingEnd(ends[0]), writingEnd(ends[1]);
  if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
    state.failure = systemFailure("unshare(CLONE_NEWPID | CLONE_NEWNS)");
    return;
  }
  const pid_t tests = ::fork();
  if (tests < 0) {
    // The next process this one starts would be the new namespace's first.
    std::perror("starting the tests in their PID namespace");
    ::_exit(1);
  }
  if (tests > 0) {
    readingEnd.reset();
    waitForTheTests(tests);
  }
  writingEnd.reset();
  becomeTheTestsProcess(readingEnd);
}

// Made when the program starts, before main and before any thread.
const struct EnteredBeforeMain {
  EnteredBeforeMain() { enterProcessNamespace(); }
} enteredBeforeMain;

// Ends every process of the namespace but this one, its process 1, and
// reaps them (orphans of a case came to it): nothing of a case runs on once
// the case's mounts go. Never outside a PID namespace of its own.
void endEveryOtherProcess() {
  if (!processNamespace().made || ::getpid() != 1) return;
  ::kill(-1, SIGKILL);
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
}

// The folders that are fresh for each object. Each is a tmpfs with its mode,
// empty; or a copy of the machine's folder ("/etc": whatever an attack
// writes there lands in the copy); or, where the folder must show the
// machine's content (libraries, fonts, keymaps), an overlay over it whose
// upper layer is a fresh folder, which takes whatever a case makes there
// (the hosts' plug-in folders below "/usr/lib" need not exist on the
// machine). Everything else of the machine is read-only in the namespace
// but the test run's own folders (testFolders).
enum class Content { none, copied, overlaid };
struct FreshMount {
  const char* folder;
  const char* mode;
  Content content = Content::none;
};
constexpr FreshMount kFreshMounts[] = {
    {"/tmp", "mode=1777"},
    {"/opt", "mode=0755"},
    {"/usr/local/lib", "mode=0755"},
    {"/root", "mode=0700"},
    {"/home", "mode=0755"},
    {"/usr/local/bin", "mode=0755"},
    {"/mnt", "mode=0755"},
    {"/media", "mode=0755"},
    {"/dev/shm", "mode=1777"},
    {"/etc", "mode=0755", Content::copied},
    {"/usr/lib", nullptr, Content::overlaid},
    {"/usr/share", nullptr, Content::overlaid},
    {"/var", nullptr, Content::overlaid},
};

void mountTmpfs(const std::string& folder, const char* options) {
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NODEV, options) != 0) {
    throw std::runtime_error(systemFailure("mounting a tmpfs on " + folder));
  }
}

std::string www() {
  return std::string(kMachineFolder) + "/www";
}

// Where a fresh mount that keeps its content is filled before it is moved
// into place.
std::string staging() {
  return std::string(kMachineFolder) + "/staging";
}

// The tmpfs of each object that holds the overlays' upper layers.
std::string layers() {
  return std::string(kMachineFolder) + "/layers";
}

bool isWithin(const std::string& path, const std::string& folder) {
  return path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0;
}

// The test run's own folders, which stay writable: its sources, with the
// stand-in server and the fixture builder, and its build (each once: a
// build inside the sources goes with them).
std::vector<std::string> testFolders() {
  const char* build = std::getenv("CORVALYNTH_BUILD_DIR");
  std::vector<std::string> candidates{CORVALYNTH_SOURCE_DIR, build ? build : ""};
  std::sort(candidates.begin(), candidates.end());
  std::vector<std::string> folders;
  for (const std::string& folder : candidates) {
    const auto keptAlready = [&folder](const std::string& kept) { return isWithin(folder, kept); };
    if (!folder.empty() && std::none_of(folders.begin(), folders.end(), keptAlready)) folders.push_back(folder);
  }
  return folders;
}

// A test folder that lies below a folder mounted afresh, and where the
// namespace keeps it meanwhile.
struct KeptFolder {
  std::string path;
  std::string keptAt;
};

std::vector<KeptFolder>& keptFolders() {
  static std::vector<KeptFolder> kept;
  return kept;
}

// Binds each test folder onto itself, a mount of its own that stays
// writable when the rest is made read-only, and those that lie below a
// fresh mount into the namespace's folder, to be bound back in place on
// every fresh mount. Done before anything is mounted afresh.
void keepTestFolders() {
  for (const std::string& folder : testFolders()) {
    check(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr), "binding " + folder);
    const auto below = [&folder](const FreshMount& fresh) { return isWithin(folder, fresh.folder); };
    if (std::none_of(std::begin(kFreshMounts), std::end(kFreshMounts), below)) continue;
    const std::string keptAt = std::string(kMachineFolder) + "/kept/" + std::to_string(keptFolders().size());
    fs::create_directories(keptAt);
    check(::mount(folder.c_str(), keptAt.c_str(), nullptr, MS_BIND | MS_REC, nullptr), "keeping " + folder);
    keptFolders().push_back({folder, keptAt});
  }
  // The working folder (in the build, as CTest starts a test) is looked up
  // again: it lay on the mount below the binding.
  const fs::path working = fs::current_path();
  fs::current_path(working);
}

// Every mount of the namespace read-only, then the namespace's own folder
// and the test folders writable again. Mounts made later (the fresh ones)
// are writable.
void makeTheRestReadOnly() {
  mount_attr readOnly{};
  readOnly.attr_set = MOUNT_ATTR_RDONLY;
  check(::mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &readOnly, sizeof readOnly), "making / read-only");
  mount_attr writable{};
  writable.attr_clr = MOUNT_ATTR_RDONLY;
  std::vector<std::string> folders = testFolders();
  folders.push_back(kNamespaceMount);
  for (const std::string& folder : folders) {
    check(::mount_setattr(AT_FDCWD, folder.c_str(), AT_RECURSIVE, &writable, sizeof writable),
          "making " + folder + " writable");
  }
}

// Binds the test folders below a fresh mount back in place.
void bindTestFoldersBack(const FreshMount& fresh) {
  for (const KeptFolder& kept : keptFolders()) {
    if (!isWithin(kept.path, fresh.folder)) continue;
    fs::create_directories(kept.path);
    check(::mount(kept.keptAt.c_str(), kept.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr),
          "binding back " + kept.path);
  }
}

// The password and group databases of the namespace's "/etc": the
// machine's, with the test's ordinary accounts added.
void addAccounts() {
  std::string passwd = readFile("/etc/passwd");
  std::string group = readFile("/etc/group");
  for (const Account* account : {&musician(), &secondMusician()}) {
    const std::string id = std::to_string(account->uid);
    passwd += account->name + ":x:" + id + ":" + id + "::" + account->home + ":/bin/sh\n";
    group += account->name + ":x:" + id + ":\n";
  }
  for (const auto& [name, content] : {std::pair{"/etc/passwd", passwd}, std::pair{"/etc/group", group}}) {
    writeFile(name, content);
    check(::chmod(name, 0644), std::string("chmod ") + name);
  }
}

// A fresh mount that keeps its content is filled with a copy of the
// machine's folder aside, while that is in sight, and then moved over it.
void mountCopyOfMachineFolder(const FreshMount& fresh) {
  mountTmpfs(staging(), fresh.mode);
  const std::string command = "cp -a '" + std::string(fresh.folder) + "/.' '" + staging() + "/'";
  if (::system(command.c_str()) != 0) {
    ::umount2(staging().c_str(), MNT_DETACH);
    throw std::runtime_error("copying the machine's " + std::string(fresh.folder));
  }
  if (::mount(staging().c_str(), fresh.folder, nullptr, MS_MOVE, nullptr) != 0) {
    const std::string failure = systemFailure(std::string("moving the copy over ") + fresh.folder);
    ::umount2(staging().c_str(), MNT_DETACH);
    throw std::runtime_error(failure);
  }
}

// An overlay over the machine's folder, with an upper layer of the
// object's own that starts empty and with the folder's mode.
void mountOverlay(const FreshMount& fresh) {
  const std::string layer = layers() + fresh.folder;
  fs::create_directories(layer + "/work");
  fs::create_directories(layer + "/upper");
  struct stat machine {};
  check(::stat(fresh.folder, &machine), std::string("stat ") + fresh.folder);
  check(::chmod((layer + "/upper").c_str(), machine.st_mode & 07777), "chmod " + layer);
  const std::string options =
      "lowerdir=" + std::string(fresh.folder) + ",upperdir=" + layer + "/upper,workdir=" + layer + "/work";
  check(::mount("overlay", fresh.folder, "overlay", 0, options.c_str()),
        std::string("mounting an overlay on ") + fresh.folder);
}

// The machine's own folders that the fresh mounts hide, by device and inode.
std::vector<std::pair<dev_t, ino_t>>& machineFolders() {
  static std::vector<std::pair<dev_t, ino_t>> folders;
  return folders;
}

void noteMachineFolders() {
  for (const FreshMount& fresh : kFreshMounts) {
    struct stat info {};
    if (::stat(fresh.folder, &info) == 0) machineFolders().emplace_back(info.st_dev, info.st_ino);
  }
}

std::optional<std::string>& setupFailure() {
  static std::optional<std::string> failure;
  return failure;
}

// Lays out what the namespace keeps for the process, once. What stops it
// is returned; a failure after the namespace was made throws.
std::optional<std::string> layOutNamespace() {
  if (!processNamespace().made) return processNamespace().failure;
  noteMachineFolders();
  try {
    mountTmpfs(kNamespaceMount, "mode=0755");
    fs::create_directories(staging());
    fs::create_directories(layers());
    keepTestFolders();
    makeTheRestReadOnly();
    // Root's home is hidden below: the stand-in server and the fixture builder
    // run on the system's interpreter.
    if (fs::exists("/usr/bin/python3")) ::setenv("CORVALYNTH_TEST_PYTHON", "/usr/bin/python3", 1);
    copyBundle(builtBundlePath(), RealMachine::bundle());
    const std::string launcher = RealMachine::elevationLauncher();
    const char* build = std::getenv("CORVALYNTH_BUILD_DIR");
    copyBundle(std::string(build ? build : ".") + "/tests/app/corvalynth_elevation_stand_in", launcher);
    check(::chown(launcher.c_str(), 0, 0), "chown " + launcher);
    check(::chmod(launcher.c_str(), 04755), "chmod " + launcher);
    const std::string keeping = RealMachine::environmentKeepingLauncher();
    check(::link(launcher.c_str(), keeping.c_str()), "link " + keeping);
    copyBundle(std::string(build ? build : ".") + "/tests/app/corvalynth_channel_probe", RealMachine::channelProbe());
    buildDemoFixtures(www());
  } catch (const std::exception& e) {
    setupFailure() = std::string("setting up the namespace: ") + e.what();
  }
  // The program and this process see the real folders from now on.
  ::unsetenv("CORVALYNTH_ROOT");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/root", 1);
  return std::nullopt;
}

}  // namespace

const Account& rootAccount() {
  static const Account account{0, "root", "/root"};
  return account;
}

const Account& musician() {
  static const Account account{61001, "corvamusician", "/home/corvamusician"};
  return account;
}

const Account& secondMusician() {
  static const Account account{61002, "corvaguest", "/home/corvaguest"};
  return account;
}

std::optional<std::string> RealMachine::unavailableReason() {
  static const std::optional<std::string> reason = layOutNamespace();
  return reason;
}

std::string RealMachine::bundle() {
  return std::string(kMachineFolder) + "/apps/Corvalynth Installer.app";
}

std::string RealMachine::executable() {
  return bundleExecutable(bundle());
}

std::string RealMachine::elevationLauncher() {
  return std::string(kMachineFolder) + "/elevate";
}

std::string RealMachine::environmentKeepingLauncher() {
  return std::string(kMachineFolder) + "/elevate-keeping-environment";
}

std::string RealMachine::channelProbe() {
  return std::string(kMachineFolder) + "/channel-probe";
}

namespace {

// Where the elevation stand-in notes what it was asked to start.
std::string elevationRequestsFile() {
  return std::string(kMachineFolder) + "/elevation-requests";
}

}  // namespace

std::vector<std::string> RealMachine::elevationRequests() const {
  std::vector<std::string> requests;
  std::istringstream lines(fs::exists(elevationRequestsFile()) ? readFile(elevationRequestsFile()) : "");
  for (std::string line; std::getline(lines, line);) requests.push_back(line);
  return requests;
}

RealMachine::RealMachine() {
  if (const auto reason = unavailableReason()) throw std::runtime_error(*reason);
  if (setupFailure()) throw std::runtime_error(*setupFailure());
  // A set-up that fails half-way takes down what it made: the next object
  // of the process starts from the namespace as it was.
  try {
    setUp();
  } catch (...) {
    tearDown();
    throw;
  }
}

RealMachine::~RealMachine() {
  tearDown();
}

void RealMachine::setUp() {
  fs::remove(elevationRequestsFile());
  mountTmpfs(layers(), "mode=0755");
  mounts_.push_back(layers());
  for (const FreshMount& fresh : kFreshMounts) {
    switch (fresh.content) {
      case Content::none:
        mountTmpfs(fresh.folder, fresh.mode);
        break;
      case Content::copied:
        mountCopyOfMachineFolder(fresh);
        break;
      case Content::overlaid:
        mountOverlay(fresh);
        break;
    }
    mounts_.push_back(fresh.folder);
    bindTestFoldersBack(fresh);
  }
  addAccounts();
  for (const Account* account : {&musician(), &secondMusician()}) {
    check(::mkdir(account->home.c_str(), 0700), "mkdir " + account->home);
    check(::chown(account->home.c_str(), account->uid, account->uid), "chown " + account->home);
  }
  detail::reloadPaths();
  server_ = std::make_unique<StandInServer>(www());
  check(::mkdir("/opt/corvalynth", 0755), "mkdir /opt/corvalynth");
  writeFile("/opt/corvalynth/server.txt", server_->baseUrl() + "\n");
  check(::chmod("/opt/corvalynth/server.txt", 0644), "chmod server.txt");
  detail::reloadPaths();
}

void RealMachine::tearDown() {
  server_.reset();
  endEveryOtherProcess();
  // Each mount with what was bound below it, the last made first.
  for (auto mount = mounts_.rbegin(); mount != mounts_.rend(); ++mount) ::umount2(mount->c_str(), MNT_DETACH);
  mounts_.clear();
  detail::reloadPaths();
}

std::vector<std::string> RealMachine::environmentOf(const Account& account,
                                                    const std::vector<std::string>& extra) const {
  std::vector<std::string> environment{"PATH=/usr/local/bin:/usr/bin:/bin",
                                       "HOME=" + account.home,
                                       "USER=" + account.name,
                                       "LOGNAME=" + account.name,
                                       "CORVALYNTH_ELEVATION_LAUNCHER=" + elevationLauncher()};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "DISPLAY"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

std::vector<std::string> RealMachine::commandAs(const Account& account, const std::string& program,
                                                const std::vector<std::string>& arguments,
                                                const std::vector<std::string>& extraEnvironment) const {
  std::vector<std::string> command;
  if (account.uid != 0) {
    const std::string id = std::to_string(account.uid);
    command = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
  }
  command.push_back("/usr/bin/env");
  command.push_back("-i");
  for (const std::string& entry : environmentOf(account, extraEnvironment)) command.push_back(entry);
  command.push_back(program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

ProgramResult RealMachine::run(const Account& account, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& extraEnvironment) const {
  const std::vector<std::string> command = commandAs(account, executable(), arguments, extraEnvironment);
  return runInstallerProgram(command.front(), {command.begin() + 1, command.end()});
}

namespace {

// The channel probe's arguments: the copy is told what the installer of the
// account names at its start, then `copyArguments`.
std::vector<std::string> probeArguments(const Account& account, const std::vector<std::vector<std::string>>& commands,
                                        const std::vector<std::string>& copyArguments) {
  std::vector<std::string> arguments{RealMachine::bundle(),
                                     "--folder",
                                     account.home + "/.local/share/corvalynth/presets",
                                     "--sourceFolder",
                                     account.home + "/.cache/corvalynth",
                                     "--sourceFolder",
                                     account.home + "/.local/share/corvaLynth"};
  arguments.insert(arguments.end(), copyArguments.begin(), copyArguments.end());
  arguments.push_back("--");
  for (const std::vector<std::string>& command : commands) {
    std::string line;
    for (const std::string& word : command) line += (line.empty() ? "" : "\t") + word;
    arguments.push_back(line);
  }
  return arguments;
}

}  // namespace

std::unique_ptr<ChildProcess> RealMachine::startHeldPrivilegedCopy(
    const Account& account, const std::vector<std::vector<std::string>>& commands) const {
  return std::make_unique<ChildProcess>(commandAs(account, channelProbe(), probeArguments(account, commands, {"--hold"})),
                                        true);
}

ProgramResult RealMachine::runChannelProbe(const Account& account, const std::vector<std::vector<std::string>>& commands,
                                           const std::vector<std::string>& copyArguments,
                                           const std::vector<std::string>& extraEnvironment) const {
  const std::vector<std::string> command =
      commandAs(account, channelProbe(), probeArguments(account, commands, copyArguments), extraEnvironment);
  return runInstallerProgram(command.front(), {command.begin() + 1, command.end()});
}

std::vector<RealMachine::CopyReply> RealMachine::sendToPrivilegedCopy(
    const Account& account, const std::vector<std::vector<std::string>>& commands,
    const std::vector<std::string>& copyArguments, const std::vector<std::string>& startedUnder,
    const std::vector<std::string>& extraEnvironment) const {
  const std::vector<std::string> arguments = probeArguments(account, commands, copyArguments);
  // What the account's process is started under may trace it (and the copy
  // it starts), and the leak check of a sanitizer build cannot run traced.
  std::vector<std::string> environment = extraEnvironment;
  if (const char* asan = std::getenv("ASAN_OPTIONS"); asan && !startedUnder.empty()) {
    environment.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
  }
  std::vector<std::string> command = commandAs(account, channelProbe(), arguments, environment);
  command.insert(command.begin(), startedUnder.begin(), startedUnder.end());
  const ProgramResult result = runInstallerProgram(command.front(), {command.begin() + 1, command.end()});
  std::vector<CopyReply> replies;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tab = line.find('\t');
    const std::string status = line.substr(0, tab);
    if (status != "success" && status != "error") continue;
    replies.push_back({status == "success", tab == std::string::npos ? "" : line.substr(tab + 1)});
  }
  EXPECT_EQ(result.exitCode, 0) << result.output << log();
  EXPECT_EQ(replies.size(), commands.size()) << result.output << log();
  replies.resize(commands.size(), CopyReply{false, "no reply"});
  return replies;
}

bool RealMachine::reachesMachineFolder(const std::string& path) {
  for (fs::path folder = path; !folder.empty(); folder = folder.parent_path()) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) continue;
    const std::pair<dev_t, ino_t> identity{info.st_dev, info.st_ino};
    if (std::find(machineFolders().begin(), machineFolders().end(), identity) != machineFolders().end()) return true;
  }
  return false;
}

std::string RealMachine::documentRoot() {
  return www();
}

RealMachine::LaunchedRun RealMachine::runBundle(const Account& account, const std::string& bundle,
                                                const std::vector<std::string>& arguments) const {
  const std::size_t asked = elevationRequests().size();
  const std::vector<std::string> command = commandAs(account, bundleExecutable(bundle), arguments);
  LaunchedRun run{runInstallerProgram(command.front(), {command.begin() + 1, command.end()}), {}};
  const std::vector<std::string> requests = elevationRequests();
  run.requests.assign(requests.begin() + static_cast<std::ptrdiff_t>(asked), requests.end());
  return run;
}

std::string RealMachine::log() const {
  return readFile("/opt/corvalynth/corvaLynth.log");
}

void RealFolders::SetUp() {
  SKIP_UNLESS_ROOT("to make a private mount namespace for the real folders");
  if (const auto reason = RealMachine::unavailableReason()) GTEST_SKIP() << "no private mount namespace: " << *reason;
  machine.emplace();
}

std::vector<std::string> unattendedRun(const std::string& action, const std::string& plugins,
                                       const std::vector<std::string>& more) {
  std::vector<std::string> arguments{"--skipUpdate", "--quiet", action, "--plugins", plugins};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

std::uintmax_t fileSizeLimitAboveTheLog() {
  boost::system::error_code noLog;
  const std::uintmax_t logged = fs::file_size(kRealDataFolder + "corvaLynth.log", noLog);
  return (noLog ? 0 : logged) + 65536;
}

std::vector<std::string> underFileSizeLimit(std::uintmax_t limit) {
  return {"/usr/bin/prlimit", "--fsize=" + std::to_string(limit), "--"};
}

void expectUnattendedRunsGoOn(const RealMachine& machine) {
  struct Run {
    const Account* account;
    const char* action;
    bool installed;
  };
  for (const Run& run :
       {Run{&musician(), "install", true}, Run{&musician(), "uninstall", false}, Run{&rootAccount(), "install", true}}) {
    SCOPED_TRACE(run.account->name + " " + run.action);
    const ProgramResult result = machine.run(*run.account, unattendedRun(run.action, "Echo Lane"));
    EXPECT_EQ(result.exitCode, 0) << result.output << machine.log();
    EXPECT_EQ(fs::exists(kRealVst3Folder + "EchoLane.vst3"), run.installed) << machine.log();
  }
}

void runAs(const Account& account, const std::string& script) {
  const std::string id = std::to_string(account.uid);
  const std::string command =
      "/usr/bin/setpriv --reuid=" + id + " --regid=" + id + " --clear-groups /bin/sh -ec '" + script + "'";
  ASSERT_EQ(::system(command.c_str()), 0) << script;
}

std::string dismissingLauncher() {
  const std::string path = "/tmp/dismissing-launcher";
  writeFile(path, "#!/bin/sh\nexit 126\n");
  check(::chmod(path.c_str(), 0755), "chmod " + path);
  return path;
}

std::string markingLauncher(const std::string& marker) {
  const std::string path = "/tmp/marking-launcher";
  writeFile(path, "#!/bin/sh\ntouch '" + marker + "'\nexit 126\n");
  check(::chmod(path.c_str(), 0755), "chmod " + path);
  return path;
}

AccountSandbox AccountSandbox::madeBy(const Account& account) {
  const AccountSandbox sandbox{"/tmp/sandbox-of-" + account.name};
  runAs(account, "umask 077 && mkdir -p " + sandbox.data() + " " + sandbox.home() + " && cp " + kRealDataFolder +
                     "server.txt " + sandbox.data() + "server.txt");
  return sandbox;
}

std::optional<Ownership> ownershipOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return Ownership{info.st_uid, static_cast<unsigned>(info.st_mode & 07777)};
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder), end; it != end; ++it) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> entriesBelow(const std::string& folder) {
  std::vector<std::string> entries;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    const std::optional<Ownership> ownership = ownershipOf(it->path().string());
    entries.push_back(it->path().string() + " " +
                      (ownership ? std::to_string(ownership->owner) + " " + std::to_string(ownership->mode) : "gone"));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace corvalynth::test
