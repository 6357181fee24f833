#include "privileged/CommandClientProcess.h"

#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/files/DataFolderLock.h"
#include "foundation/files/InstallationLockFile.h"
#include "foundation/files/InstallationOwner.h"
#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "foundation/process/MachineInstanceLock.h"
#include "foundation/process/OsHelpers.h"
#include "foundation/process/RootsEnvironment.h"
#include "privileged/CommandProtocol.h"
#include "privileged/CommandScope.h"
#include "privileged/FileCommands.h"
#include "privileged/SharedPresetsMending.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

constexpr std::chrono::milliseconds kLoopPause{100};

// The effective user of a process: the owner its FIFOs must have. A user id
// no file has when the process cannot be looked at.
uid_t processOwner(int pid) {
  return effectiveUserOf(pid).value_or(static_cast<uid_t>(-1));
}

// A number written in decimal digits only, at most `limit`.
std::optional<long long> parseDecimal(const char* text, long long limit) {
  long long value = 0;
  if (*text == '\0') return std::nullopt;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    value = value * 10 + (*c - '0');
    if (value > limit) return std::nullopt;
  }
  return value;
}

// A positive process id written in decimal digits only.
std::optional<int> parseProcessId(const char* text) {
  const std::optional<long long> value = parseDecimal(text, INT_MAX);
  if (!value || *value == 0) return std::nullopt;
  return static_cast<int>(*value);
}

// Why the copy started with `parentPid` on its command line may not serve
// that process's account, or empty when it may: it serves only the installer
// that started it (the elevation launcher runs it in its own place, so that
// is its parent), and only the account that the launcher says asked for it
// (PKEXEC_UID), when the launcher says so.
std::wstring refusedParentReason(int parentPid) {
  if (parentPid != ::getppid()) return L"process " + std::to_wstring(parentPid) + L" did not start it";
  const char* asking = std::getenv("PKEXEC_UID");
  if (!asking) return {};
  const std::optional<long long> account = parseDecimal(asking, static_cast<uid_t>(-1) - 1);
  if (account && static_cast<uid_t>(*account) == processOwner(parentPid)) return {};
  return L"the account that asked for it (" + utf8ToWide(asking) + L") does not run process " +
         std::to_wstring(parentPid);
}

// Why this copy may not start with the environment it was given; empty when
// it may. A copy that serves another account than the one it runs as (its
// starting account) acts where the elevation launcher would have it act,
// whatever that launcher kept of the account's environment: it takes no
// sandbox root from it (servedAccountsSandboxProblem), and its home from the
// password database, as pkexec sets it, not the account's HOME,
// XDG_DATA_HOME or XDG_CACHE_HOME, not even one root alone can change (set
// before anything reads the paths), and none of the program's own
// variables (CORVALYNTH_NO_FLUSH would skip the syncs of every account's
// files), but for the shorter wait for the installations' lock taken
// before (CORVALYNTH_LOCK_WAIT_MS: the account's own commands give up
// sooner). Any other copy works only in a sandbox root of its own
// (foreignSandboxProblem).
std::string environmentProblem(uid_t startingAccount) {
  if (startingAccount == ::geteuid()) return foreignSandboxProblem();
  if (std::string problem = servedAccountsSandboxProblem(startingAccount); !problem.empty()) return problem;
  if (const std::string home = homeFolderOfAccount(::geteuid()); !home.empty()) ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CACHE_HOME");
  dropProgramVariables();
  return {};
}

// The machine's lock as the copy holds it for the account it serves: taken
// before each command while it is not held, kept until the installer sends
// "release" or the copy ends. A copy that serves root (or runs in the
// sandbox) takes none: its installer holds that lock itself.
class MachineLockForAccount {
 public:
  MachineLockForAccount(uid_t account, int parentPid)
      : needed_(!takesMachineLockItself(account)), parentPid_(parentPid) {}

  // Empty when the command may run, else the failure to reply with. The wait
  // ends with the installer.
  std::optional<std::wstring> takeForCommand() {
    if (!needed_ || lock_) return std::nullopt;
    try {
      lock_.emplace(DataFolderLock::Mode::wait, [this] { return isProcessAlive(parentPid_); });
    } catch (const std::system_error& e) {
      // No data folder yet (the command may be the one that makes it): no
      // other run can be changing an installation.
      if (e.code().value() == ENOENT) return std::nullopt;
      if (e.code().value() == ETIMEDOUT) return utf8ToWide(kLockWaitTimedOut) + L".";
      return utf8ToWide(e.what());
    }
    return std::nullopt;
  }

  void release() { lock_.reset(); }

 private:
  const bool needed_;
  const int parentPid_;
  std::optional<DataFolderLock> lock_;
};

// Handles one request; false when it asks the client to end.
bool handleCommandMessage(const std::wstring& message, CommandPipePair& pipes, MachineLockForAccount& machineLock) {
  std::vector<std::wstring> fields = splitFields(message);
  if (fields.size() < 2) {
    logWarning(L"Received broken message: " + formatWordList(fields));
    return true;
  }
  logInfo(L"Received message: " + formatWordList(fields));
  const CommandRequest request = decodeRequest(std::move(fields));
  if (request.command.front() == L"term") return false;
  if (request.command.front() == utf8ToWide(kReleaseCommand)) {
    machineLock.release();
    sendReply(pipes, request.number, true, {});
    return true;
  }
  if (const std::optional<std::wstring> failure = machineLock.takeForCommand()) {
    sendReply(pipes, request.number, false, *failure);
    return true;
  }

  Command command;
  for (const std::wstring& word : request.command) command.push_back(wideToUtf8(word));
  const std::optional<CommandFailure> failure = executeCommand(command);
  sendReply(pipes, request.number, !failure, failure ? failure->message : std::wstring());
  return true;
}

}  // namespace

void runCommandClient(const std::wstring& baseName, int parentPid, std::chrono::steady_clock::duration idleLimit) {
  try {
    logInfo(L"Starting command client. pipe:" + baseName + L" parent pid:" + std::to_wstring(parentPid));
    if (!isValidPipeBaseName(baseName) || parentPid <= 0) {
      logWarning(L"Refusing the pipe name or parent process id.");
      return;
    }
    const uid_t startingAccount = processOwner(parentPid);
    // The installer's account is trusted like this one: its downloads and
    // its links are what the commands work on.
    setStartingAccount(startingAccount);
    // Released when the copy ends, however it ends.
    MachineLockForAccount machineLock(startingAccount, parentPid);
    // A data folder of an earlier version has no lock file of root's yet.
    claimMachineInstanceLockFile();
    // Whatever this copy is started for, it mends what root's runs mend in
    // the shared presets, so that an account's own runs find them so.
    mendSharedPresets();
    CommandPipePair pipes;
    pipes.connect(baseName, startingAccount);
    // The pipes open on threads of their own. One that could not open says
    // why; one the installer has already closed again is the loop's to end,
    // after it has taken what the installer sent before closing.
    if (pipes.isClosed() && !pipes.errorText().empty()) {
      logWarning(L"Failed to open message queue: " + pipes.errorText());
      return;
    }

    auto lastActivity = std::chrono::steady_clock::now();
    bool sendingWhatIsLeft = false;
    while (true) {
      std::wstring message;
      if (pipes.read(message)) {
        if (!handleCommandMessage(message, pipes, machineLock)) {
          logInfo(L"Termination requested. Closing.");
          break;
        }
        lastActivity = std::chrono::steady_clock::now();
      }
      std::this_thread::sleep_for(kLoopPause);
      if (!isProcessAlive(parentPid)) {
        logInfo(L"Parent process is dead. Closing.");
        break;
      }
      if (std::chrono::steady_clock::now() - lastActivity > idleLimit) {
        logInfo(L"Shutting down due to inactivity.");
        break;
      }
      // Requests that arrived before the installer closed its end (its "term"
      // above all) are still taken, and the replies to them still go out:
      // the loop goes on while one is unsent (one whose reader has gone is
      // dropped at once), as long as the installer lives and the idle limit
      // allows. A closed reply pipe ends the run at once.
      // (The state is read first: a pipe queues what it read before it closes.)
      const bool requestsEnded =
          pipes.readPipe().state() == NamedPipeState::closed && !pipes.readPipe().hasMessage();
      if (pipes.writePipe().state() == NamedPipeState::closed ||
          (requestsEnded && !pipes.writePipe().hasUnsentMessage())) {
        logInfo(L"Pipe is dead. Closing.");
        break;
      }
      if (requestsEnded && !sendingWhatIsLeft) {
        logInfo(L"The installer closed its requests; sending the replies left.");
        sendingWhatIsLeft = true;
      }
    }
  } catch (const std::exception& e) {
    logWarning(L"Unknown error: " + utf8ToWide(e.what()));
  } catch (...) {
    logWarning(L"Unknown error. :(");
  }
}

void sendReply(CommandPipePair& pipes, std::uint32_t number, bool success, const std::wstring& message) {
  const std::vector<std::wstring> fields{std::to_wstring(number), success ? L"success" : L"error", message};
  if (success) {
    logInfo(formatWordList(fields));
  } else {
    logWarning(formatWordList(fields));
  }
  pipes.write(joinFields(fields));
}

std::optional<int> runCommandClientRole(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--commandClient") != 0) continue;
    if (i + 3 > argc) return 1;
    const std::optional<int> parentPid = parseProcessId(argv[i + 1]);
    const std::wstring baseName = utf8ToWide(argv[i + 2]);
    if (!parentPid || !isValidPipeBaseName(baseName)) return 1;
    std::vector<std::string> folders;
    std::vector<std::string> sourceFolders;
    for (int j = i + 3; j < argc; ++j) {
      const bool folder = std::strcmp(argv[j], kFolderArgument) == 0;
      if (!folder && std::strcmp(argv[j], kSourceFolderArgument) != 0) continue;
      if (j + 1 >= argc) return 1;
      (folder ? folders : sourceFolders).push_back(argv[++j]);
    }
    // Said on standard error alone: the log lies where the environment says.
    if (const std::string problem = environmentProblem(processOwner(*parentPid)); !problem.empty()) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      return 1;
    }
    if (const std::wstring reason = refusedParentReason(*parentPid); !reason.empty()) {
      logWarning(L"Refusing to serve the channel " + baseName + L": " + reason + L".");
      return 1;
    }
    // The account that started this copy passes its file size limit on: its
    // signal would end the copy in the middle of a write, before a command
    // removes what it made. A write past it fails the command instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // Whatever reaches the channel, administrator rights are used only in
    // the installer's folders.
    limitCommandsToInstallationFolders(folders, sourceFolders);
    runCommandClient(baseName, *parentPid);
    return 0;
  }
  return std::nullopt;
}

}  // namespace corvalynth
