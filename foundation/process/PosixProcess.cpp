#include "foundation/process/PosixProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FolderTrust.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"

extern char** environ;

namespace corvalynth {

namespace {

constexpr char kDefaultElevationLauncher[] = "/usr/bin/pkexec";
// The launcher's exit codes for a start that never happened.
constexpr int kLauncherDismissed = 126;
constexpr int kLauncherNotAuthorized = 127;
// Where a program started from its descriptor finds it open, and the path
// that reaches it there, from the child and from the launcher it runs.
constexpr int kOpenedProgramDescriptor = 3;
constexpr char kOpenedProgramPath[] = "/proc/self/fd/3";

std::wstring describeError(int code) {
  return utf8ToWide(std::generic_category().message(code));
}

// `path` with its folder resolved (links followed, relative made absolute),
// so that the start goes by the very folders that were checked; `path` as it
// is when its folder cannot be resolved (the start then reports that).
std::string withResolvedFolder(const std::string& path) {
  const boost::filesystem::path given(withoutClosingSlashes(path));
  char* resolved = ::realpath(given.has_parent_path() ? given.parent_path().c_str() : ".", nullptr);
  if (!resolved || !given.has_filename() || given.filename() == "." || given.filename() == "..") {
    std::free(resolved);
    return given.string();
  }
  std::string result = joinPath(resolved, given.filename().string());
  std::free(resolved);
  return result;
}

// Why another account could change `path` (the entry open at `fd`, whose
// status is `info`): only this account or root may (othersAccess). Empty
// when they alone can; the group and how to mend it where that is the reason.
std::wstring changeableByOthers(const std::string& path, int fd, const struct stat& info) {
  const OthersAccess access = othersAccess(fd, info, {::geteuid()});
  if (access.way == OthersAccess::Way::none) return {};
  std::wstring reason = L"'" + utf8ToWide(path) + L"' could be changed by another account";
  if (access.way == OthersAccess::Way::group) reason += L": " + utf8ToWide(groupMayChange(path, access));
  return reason;
}

// The same for what lies at `path` (a link there judged itself); empty also
// when it is missing (the start reports that).
std::wstring changeableByOthers(const std::string& path) {
  const FileDescriptor entry(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!entry || ::fstat(entry.get(), &info) != 0) return {};
  return changeableByOthers(path, entry.get(), info);
}

// The folders that hold the bundle (given with its folder resolved), up to
// "/": only this account or root can change each, so that no other account
// can move the checked bundle away and put its own in its place before the
// start (a sticky folder such as /tmp only when it is root's: the owner of
// a sticky folder may rename every entry in it).
std::wstring untrustedFolderAbove(const std::string& bundle) {
  std::string folder = boost::filesystem::path(bundle).parent_path().string();
  if (folder.empty() || folder.front() != '/') return {};  // not resolved: the start reports it
  while (true) {
    if (std::wstring reason = changeableByOthers(folder); !reason.empty()) return reason;
    if (folder == "/") return {};
    folder = folder.substr(0, std::max<std::size_t>(folder.rfind('/'), 1));
  }
}

// The code a launch would run must not be replaceable by another account:
// only this account or root can change the executable, each folder from the
// bundle down to it, and the folders above the bundle. A bundle swapped in
// by someone else, e.g. inside a folder everybody may write to, is refused.
// Returns why not, or empty (also when a path is missing: the start reports
// that).
std::wstring untrustedCodeReason(const std::string& bundlePath, const std::string& executable) {
  std::vector<std::string> chain;
  const std::string bundle = withoutClosingSlashes(bundlePath);
  if (executable.rfind(bundle + "/", 0) == 0) {
    chain.push_back(bundle);
    for (std::size_t slash = executable.find('/', bundle.size() + 1); slash != std::string::npos;
         slash = executable.find('/', slash + 1)) {
      chain.push_back(executable.substr(0, slash));
    }
  }
  chain.push_back(executable);
  for (const std::string& path : chain) {
    if (std::wstring reason = changeableByOthers(path); !reason.empty()) return reason;
  }
  return untrustedFolderAbove(chain.front());
}

// Why a launch by path may not start `executable` of the bundle at `bundle`:
// code another account could change (untrustedCodeReason), or, with
// `program`, another file than the one open as it (by device and inode).
// Empty when it may.
std::wstring startProblem(const std::string& bundle, const std::string& executable, std::optional<int> program) {
  if (std::wstring reason = untrustedCodeReason(bundle, executable); !reason.empty() || !program) return reason;
  struct stat opened {}, there {};
  if (::fstat(*program, &opened) == 0 && ::stat(executable.c_str(), &there) == 0 && opened.st_dev == there.st_dev &&
      opened.st_ino == there.st_ino) {
    return {};
  }
  return L"'" + utf8ToWide(executable) + L"' holds another program than the one opened";
}

// Why the elevation launcher's setting cannot be used; empty when it can.
std::wstring launcherProblem(const std::string& launcher) {
  if (launcher.front() == '/') return {};
  return L"Launch failed: The elevation launcher is not an absolute path: '" + utf8ToWide(launcher) + L"'";
}

// Starts `file` with argv and the caller's environment. The child gets
// default signal handling, no blocked signals and no descriptor above 2 but
// `program`, when given, as kOpenedProgramDescriptor. Returns 0 or the error
// number.
int spawnProgram(const std::string& file, const std::vector<std::string>& argv, bool newSession, int program,
                 pid_t& pid) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (program >= 0) posix_spawn_file_actions_adddup2(&actions, program, kOpenedProgramDescriptor);
  posix_spawn_file_actions_addclosefrom_np(&actions, program >= 0 ? kOpenedProgramDescriptor + 1 : 3);

  int result = posix_spawn(&pid, file.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return result;
}

}  // namespace

struct PosixProcess::Child {
  mutable std::mutex mutex;
  pid_t pid = -1;
  int status = 0;
  bool elevated = false;
  bool waitedByThread = false;  // else status() collects the end itself
  std::wstring errorText;
  std::wstring refusal;

  // Records how the program ended; the caller holds the mutex. Returns a
  // warning to log, if any.
  std::wstring recordEnd(bool exited, int exitCode) {
    if (elevated && exited && (exitCode == kLauncherDismissed || exitCode == kLauncherNotAuthorized)) {
      const bool dismissed = exitCode == kLauncherDismissed;
      status = 0;
      errorText = L"Authorization failed: " + std::wstring(dismissed
                                                               ? L"The request for administrator rights was dismissed."
                                                               : L"Administrator rights were not granted.");
      refusal = dismissed ? L"the password prompt was dismissed" : L"administrator rights were not granted";
      return errorText;
    }
    status = 2;
    return {};
  }

  static void waitForEnd(const boost::shared_ptr<Child>& child) {
    int waitStatus = 0;
    pid_t result;
    do {
      result = waitpid(child->pid, &waitStatus, 0);
    } while (result < 0 && errno == EINTR);
    // The warning is written before the end is visible, so that whoever sees
    // the end also finds it in the log.
    std::lock_guard guard(child->mutex);
    const std::wstring warning =
        child->recordEnd(result == child->pid && WIFEXITED(waitStatus), WEXITSTATUS(waitStatus));
    if (!warning.empty()) logWarning(warning);
  }
};

PosixProcess::PosixProcess() : child_(boost::make_shared<Child>()) {}

PosixProcess::~PosixProcess() = default;

void PosixProcess::fail(const std::wstring& text, const std::wstring& refusal) {
  {
    std::lock_guard guard(child_->mutex);
    child_->errorText = text;
    child_->refusal = refusal;
  }
  logWarning(text);
}

void PosixProcess::launch(const std::string& givenPath, const std::vector<std::wstring>& arguments, int flags,
                          std::optional<int> program) {
  logInfo(L"Launching process (" + std::to_wstring(flags) + L"): " + utf8ToWide(givenPath) + L" [" +
          join(arguments, L", ") + L"]");
  const bool elevated = (flags & ProcessLaunchElevated) != 0;
  const std::string path = withResolvedFolder(givenPath);
  std::vector<std::string> argv;
  if (elevated) {
    const std::string launcher = elevationLauncherPath();
    if (const std::wstring problem = launcherProblem(launcher); !problem.empty()) return fail(problem);
    std::string executable = resolveBundleExecutable(path);
    if (executable.empty()) {
      return fail(L"Launch failed: The bundle does not name a valid executable: '" + utf8ToWide(path) + L"'");
    }
    // Only this file, by absolute path: the launcher must never search for it.
    if (executable.front() != '/') {
      char* folder = getcwd(nullptr, 0);
      if (!folder) return fail(L"Launch failed: " + describeError(errno));
      executable = joinPath(folder, executable);
      std::free(folder);
    }
    struct stat info {};
    if (::stat(executable.c_str(), &info) != 0) return fail(L"Launch failed: " + describeError(errno));
    if (!S_ISREG(info.st_mode) || access(executable.c_str(), X_OK) != 0) {
      return fail(L"Launch failed: " + describeError(EACCES));
    }
    if (const std::wstring reason = startProblem(path, executable, program); !reason.empty()) {
      return fail(L"Launch failed: " + reason);
    }
    argv = {launcher, executable};
  } else {
    const std::string executable = path.empty() ? path : resolveBundleExecutable(path);
    if (executable.empty()) return fail(L"Unable to launch application '" + utf8ToWide(path) + L"'.");
    if (const std::wstring reason = startProblem(path, executable, program); !reason.empty()) {
      return fail(L"Unable to launch application '" + utf8ToWide(path) + L"': " + reason);
    }
    argv = {executable};
  }
  start(std::move(argv), arguments, elevated);
}

void PosixProcess::launchOpened(int program, const std::string& name, const std::vector<std::wstring>& arguments,
                                int flags) {
  logInfo(L"Launching process (" + std::to_wstring(flags) + L"): " + utf8ToWide(name) + L" (as opened) [" +
          join(arguments, L", ") + L"]");
  const bool elevated = (flags & ProcessLaunchElevated) != 0;
  const std::wstring failure =
      elevated ? L"Launch failed: " : L"Unable to launch application '" + utf8ToWide(name) + L"': ";
  struct stat info {};
  if (::fstat(program, &info) != 0) return fail(failure + describeError(errno));
  if (!S_ISREG(info.st_mode)) return fail(failure + describeError(EACCES));
  if (const std::wstring reason = changeableByOthers(name, program, info); !reason.empty()) {
    return fail(failure + reason);
  }
  std::vector<std::string> argv;
  if (elevated) {
    argv = {elevationLauncherPath(), kOpenedProgramPath};
    if (const std::wstring problem = launcherProblem(argv.front()); !problem.empty()) return fail(problem);
  } else {
    argv = {name};
  }
  start(std::move(argv), arguments, elevated, program);
}

void PosixProcess::start(std::vector<std::string> argv, const std::vector<std::wstring>& arguments, bool elevated,
                         int program) {
  for (const std::wstring& argument : arguments) argv.push_back(wideToUtf8(argument));
  // The program itself starts from its descriptor; a launcher by its path.
  const std::string file = program >= 0 && !elevated ? kOpenedProgramPath : argv.front();

  pid_t pid = -1;
  if (int error = spawnProgram(file, argv, !elevated, program, pid); error != 0) {
    if (!elevated) return fail(describeError(error));
    // The executable was found above: a missing file now is the launcher.
    const std::wstring refusal =
        error == ENOENT ? L"the elevation launcher " + utf8ToWide(argv.front()) + L" is not installed" : L"";
    return fail(L"Launch failed: " + describeError(error), refusal);
  }
  {
    std::lock_guard guard(child_->mutex);
    child_->pid = pid;
    child_->status = 1;
    child_->elevated = elevated;
    child_->waitedByThread = true;
  }
  try {
    boost::thread(&Child::waitForEnd, child_).detach();
  } catch (const std::exception&) {
    std::lock_guard guard(child_->mutex);
    child_->waitedByThread = false;
  }
}

int PosixProcess::status() const {
  std::wstring warning;
  int status;
  {
    std::lock_guard guard(child_->mutex);
    if (child_->status == 1 && !child_->waitedByThread) {
      int waitStatus = 0;
      pid_t result = waitpid(child_->pid, &waitStatus, WNOHANG);
      if (result == child_->pid || (result < 0 && errno != EINTR)) {
        warning = child_->recordEnd(result == child_->pid && WIFEXITED(waitStatus), WEXITSTATUS(waitStatus));
      }
    }
    status = child_->status;
  }
  if (!warning.empty()) logWarning(warning);
  return status;
}

std::wstring PosixProcess::errorText() const {
  std::lock_guard guard(child_->mutex);
  return child_->errorText;
}

std::wstring PosixProcess::elevationRefusal() const {
  std::lock_guard guard(child_->mutex);
  return child_->refusal;
}

int PosixProcess::pid() const {
  std::lock_guard guard(child_->mutex);
  return child_->pid;
}

boost::shared_ptr<Process> Process::launch(std::string path, const std::vector<std::wstring>& arguments,
                                           int flags) {
  auto process = boost::make_shared<PosixProcess>();
  process->launch(path, arguments, flags);
  return process;
}

boost::shared_ptr<Process> Process::launchByPath(int program, const std::string& path,
                                                 const std::vector<std::wstring>& arguments, int flags) {
  auto process = boost::make_shared<PosixProcess>();
  process->launch(path, arguments, flags, program);
  return process;
}

boost::shared_ptr<Process> Process::launchOpened(int program, const std::string& name,
                                                 const std::vector<std::wstring>& arguments, int flags) {
  auto process = boost::make_shared<PosixProcess>();
  process->launchOpened(program, name, arguments, flags);
  return process;
}

std::string elevationLauncherPath() {
  const char* setting = std::getenv("CORVALYNTH_ELEVATION_LAUNCHER");
  return (setting && *setting) ? setting : kDefaultElevationLauncher;
}

}  // namespace corvalynth
