#include "foundation/files/DataFolderLock.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "foundation/files/DataFolderTidy.h"
#include "foundation/files/FileDescriptor.h"
#include "foundation/files/InstallationLockFile.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

using Clock = std::chrono::steady_clock;

// How often the machine's lock file is opened again when another run moved
// the one that was locked aside.
constexpr int kLockRounds = 8;

// The process's share of the lock.
struct LockState {
  std::mutex mutex;
  std::condition_variable changed;
  FileDescriptor fd;  // closing the only descriptor releases the lock
  int holders = 0;
  bool acquiring = false;  // a thread is taking the lock from the system
  std::function<void()> releaseAction;
};

LockState& state() {
  static LockState instance;
  return instance;
}

// Calls the release action of a process whose holders all let go.
void runReleaseAction(const LockState& s) {
  if (!s.releaseAction) return;
  try {
    s.releaseAction();
  } catch (const std::exception& e) {
    logWarning(L"Could not let the privileged copy know that the installation is done: " +
               utf8ToWide(e.what()));
  }
}

// Takes the system lock on `fd`; false when another process holds it and
// `wait` is false. A wait is logged once and ends at `deadline`, set by the
// first wait, or once `stillWanted` says false.
bool lockDescriptor(int fd, bool wait, std::optional<Clock::time_point>& deadline,
                    const std::function<bool()>& stillWanted) {
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throw std::system_error(errno, std::generic_category(), "Unable to lock the data folder");
    if (!wait) return false;
    const auto now = Clock::now();
    if (!deadline) {
      logInfo(L"Waiting for another installation to finish.");
      // An approved account's run may hold it for long: the wait is bounded, never silent.
      deadline = now + DataFolderLock::waitLimit.load();
    } else if (now >= *deadline) {
      throw std::system_error(ETIMEDOUT, std::generic_category(), kLockWaitTimedOut);
    }
    if (stillWanted && !stillWanted()) {
      throw std::system_error(ECANCELED, std::generic_category(), "The wait for another installation was given up");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Takes the system lock on a fresh descriptor of this process's lock file;
// none when another process holds it and `wait` is false.
FileDescriptor lockFile(bool wait, const std::function<bool()>& stillWanted) {
  const bool machine = takesMachineLockItself(::geteuid());
  std::optional<Clock::time_point> deadline;
  for (int round = 0; round < kLockRounds; ++round) {
    FileDescriptor fd = machine ? openMachineLockFile() : openAccountLockFile();
    if (!lockDescriptor(fd.get(), wait, deadline, stillWanted)) return FileDescriptor();
    if (!machine || isMachineLockFileInPlace(fd.get())) return fd;
  }
  throw std::system_error(EAGAIN, std::generic_category(), "Unable to lock the data folder");
}

}  // namespace

std::atomic<std::chrono::milliseconds> DataFolderLock::waitLimit{std::chrono::minutes(10)};

std::optional<std::chrono::milliseconds> DataFolderLock::waitSetting() {
  const char* setting = std::getenv("CORVALYNTH_LOCK_WAIT_MS");
  if (!setting) return std::nullopt;
  const std::string_view text(setting);
  unsigned milliseconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
  if (error != std::errc() || end != text.data() + text.size() || milliseconds == 0) return std::nullopt;
  return std::chrono::milliseconds(milliseconds);
}

void DataFolderLock::applyWaitSetting() {
  const std::optional<std::chrono::milliseconds> setting = waitSetting();
  if (setting && *setting < waitLimit.load()) waitLimit = *setting;
}

std::string DataFolderLock::filePath() {
  return takesMachineLockItself(::geteuid()) ? machineLockFilePath() : accountLockFilePath();
}

void DataFolderLock::setReleaseAction(std::function<void()> action) {
  LockState& s = state();
  std::lock_guard guard(s.mutex);
  s.releaseAction = std::move(action);
}

void DataFolderLock::releaseUnlessHeld() {
  LockState& s = state();
  std::lock_guard guard(s.mutex);
  if (s.holders == 0 && !s.acquiring) runReleaseAction(s);
}

DataFolderLock::DataFolderLock(Mode mode, const std::function<bool()>& stillWanted) {
  LockState& s = state();
  std::unique_lock guard(s.mutex);
  // Another thread of this process is taking the lock: share its outcome.
  while (s.holders == 0 && s.acquiring) {
    if (mode == Mode::tryOnly) return;
    s.changed.wait(guard);
  }
  if (s.holders > 0) {
    ++s.holders;
    owned_ = true;
    return;
  }

  s.acquiring = true;
  guard.unlock();
  FileDescriptor fd;
  try {
    fd = lockFile(mode == Mode::wait, stillWanted);
  } catch (...) {
    guard.lock();
    s.acquiring = false;
    s.changed.notify_all();
    throw;
  }
  guard.lock();
  s.acquiring = false;
  s.changed.notify_all();
  if (!fd) return;
  s.fd = std::move(fd);
  s.holders = 1;
  owned_ = true;
}

DataFolderLock::~DataFolderLock() {
  if (!owned_) return;
  LockState& s = state();
  std::lock_guard guard(s.mutex);
  if (--s.holders > 0) return;
  runReleaseAction(s);
  s.fd.reset();
}

bool lockForWorkAhead(std::optional<DataFolderLock>& lock) {
  awaitDataFolderTidy();
  try {
    lock.emplace(DataFolderLock::Mode::tryOnly);
    return lock->ownsLock();
  } catch (const std::system_error& e) {
    return e.code().value() == ENOENT;
  }
}

}  // namespace corvalynth
