#include "tests/app/RealMachine.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "foundation/files/Paths.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempRoot.h"

namespace corvalynth::test {

namespace fs = boost::filesystem;

namespace {

// What the namespace keeps for the whole process, on a tmpfs of its own
// over "/srv": a folder that stock systems have and leave empty, and one
// where the privileged copy never acts for an account.
constexpr char kNamespaceMount[] = "/srv";
constexpr char kMachineFolder[] = "/srv/corvalynth-test";

// The folders that are fresh for each object, with their modes; a folder
// that keeps its content starts as a copy of the machine's own (so that
// whatever an attack writes into "/etc" lands in the copy). Nothing of the
// machine's own folders stays reachable but the test run's own folders
// (keepTestFolders).
struct FreshMount {
  const char* folder;
  const char* mode;
  bool keepsContent = false;
};
constexpr FreshMount kFreshMounts[] = {
    {"/tmp", "mode=1777"},       {"/opt", "mode=0755"},  {"/usr/local/lib", "mode=0755"},
    {"/root", "mode=0700"},      {"/home", "mode=0755"}, {"/usr/local/bin", "mode=0755"},
    {"/etc", "mode=0755", true}, {"/mnt", "mode=0755"},  {"/media", "mode=0755"},
};

std::string systemFailure(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

void mountTmpfs(const std::string& folder, const char* options) {
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NODEV, options) != 0) {
    throw std::runtime_error(systemFailure("mounting a tmpfs on " + folder));
  }
}

void check(int result, const std::string& what) {
  if (result != 0) throw std::runtime_error(systemFailure(what));
}

std::string www() {
  return std::string(kMachineFolder) + "/www";
}

// Where a fresh mount that keeps its content is filled before it is moved
// into place.
std::string staging() {
  return std::string(kMachineFolder) + "/staging";
}

bool isWithin(const std::string& path, const std::string& folder) {
  return path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0;
}

// A folder of the test run itself (its sources, with the stand-in server
// and the fixture builder, or its build) that lies below a folder mounted
// afresh, and where the namespace keeps it meanwhile.
struct KeptFolder {
  std::string path;
  std::string keptAt;
};

std::vector<KeptFolder>& keptFolders() {
  static std::vector<KeptFolder> kept;
  return kept;
}

// Binds the test run's own folders (each once; a build inside the sources
// goes with them) into the namespace's folder, to be bound back in place on
// every fresh mount. Done before anything is mounted afresh.
void keepTestFolders() {
  const char* build = std::getenv("CORVALYNTH_BUILD_DIR");
  std::vector<std::string> folders{CORVALYNTH_SOURCE_DIR, build ? build : ""};
  std::sort(folders.begin(), folders.end());
  for (const std::string& folder : folders) {
    const auto below = [&folder](const FreshMount& fresh) { return isWithin(folder, fresh.folder); };
    const auto keptAlready = [&folder](const KeptFolder& kept) { return isWithin(folder, kept.path); };
    if (folder.empty() || std::none_of(std::begin(kFreshMounts), std::end(kFreshMounts), below) ||
        std::any_of(keptFolders().begin(), keptFolders().end(), keptAlready)) {
      continue;
    }
    const std::string keptAt = std::string(kMachineFolder) + "/kept/" + std::to_string(keptFolders().size());
    fs::create_directories(keptAt);
    check(::mount(folder.c_str(), keptAt.c_str(), nullptr, MS_BIND | MS_REC, nullptr), "keeping " + folder);
    keptFolders().push_back({folder, keptAt});
  }
}

// Binds the test run's own folders below a fresh mount back in place.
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
  check(::mount(staging().c_str(), fresh.folder, nullptr, MS_MOVE, nullptr),
        std::string("moving the copy over ") + fresh.folder);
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

// Enters the namespace and lays out what it keeps for the process. What
// stops it is returned; a failure after the namespace was made throws.
std::optional<std::string> enterNamespace() {
  if (::geteuid() != 0) return "the real-folder tests need root to make a private mount namespace";
  if (::unshare(CLONE_NEWNS) != 0) return systemFailure("unshare(CLONE_NEWNS)");
  // Nothing mounted from here on reaches the machine's own namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return systemFailure("making the mounts private");
  }
  noteMachineFolders();
  try {
    mountTmpfs(kNamespaceMount, "mode=0755");
    fs::create_directories(staging());
    keepTestFolders();
    // Root's home is hidden below: the stand-in server and the fixture builder
    // run on the system's interpreter.
    if (fs::exists("/usr/bin/python3")) ::setenv("CORVALYNTH_TEST_PYTHON", "/usr/bin/python3", 1);
    copyBundle(builtBundlePath(), RealMachine::bundle());
    const std::string launcher = RealMachine::elevationLauncher();
    const char* build = std::getenv("CORVALYNTH_BUILD_DIR");
    copyBundle(std::string(build ? build : ".") + "/tests/app/corvalynth_elevation_stand_in", launcher);
    check(::chown(launcher.c_str(), 0, 0), "chown " + launcher);
    check(::chmod(launcher.c_str(), 04755), "chmod " + launcher);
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
  static const std::optional<std::string> reason = enterNamespace();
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
  fs::remove(elevationRequestsFile());
  for (const FreshMount& fresh : kFreshMounts) {
    if (fresh.keepsContent) {
      mountCopyOfMachineFolder(fresh);
    } else {
      mountTmpfs(fresh.folder, fresh.mode);
    }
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

RealMachine::~RealMachine() {
  server_.reset();
  for (auto fresh = std::rbegin(kFreshMounts); fresh != std::rend(kFreshMounts); ++fresh) {
    ::umount2(fresh->folder, MNT_DETACH);
  }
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

std::vector<RealMachine::CopyReply> RealMachine::sendToPrivilegedCopy(
    const Account& account, const std::vector<std::vector<std::string>>& commands,
    const std::vector<std::string>& copyArguments, const std::vector<std::string>& startedUnder) const {
  // What the installer of the account names at the copy's start.
  std::vector<std::string> arguments{bundle(),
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
  // What the account's process is started under may trace it (and the copy
  // it starts), and the leak check of a sanitizer build cannot run traced.
  std::vector<std::string> environment;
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

std::string RealMachine::log() const {
  return readFile("/opt/corvalynth/corvaLynth.log");
}

void RealFolders::SetUp() {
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

std::optional<Ownership> ownershipOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return Ownership{info.st_uid, static_cast<unsigned>(info.st_mode & 07777)};
}

}  // namespace corvalynth::test
