#include "foundation/files/DataFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "foundation/files/DataFolderTidy.h"
#include "foundation/files/FileDescriptor.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"

namespace corvalynth {

namespace {

// The process's share of the lock.
struct LockState {
  std::mutex mutex;
  std::condition_variable changed;
  FileDescriptor fd;  // closing the only descriptor releases the lock
  int holders = 0;
  bool acquiring = false;  // a thread is taking the lock from the system
};

LockState& state() {
  static LockState instance;
  return instance;
}

[[noreturn]] void throwLastError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

FileDescriptor openDataFolder() {
  // A closing "/" would make the kernel follow a link at the folder's name.
  const std::string folder = withoutClosingSlashes(paths().dataFolder);
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throwLastError("Unable to open the data folder for locking");
  return fd;
}

// Takes the system lock on a fresh descriptor of the folder; none when
// another process holds it and `wait` is false.
FileDescriptor lockDataFolder(bool wait) {
  FileDescriptor fd = openDataFolder();
  int result = 0;
  while ((result = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result != 0 && errno == EWOULDBLOCK && wait) {
    logInfo(L"Waiting for another installation to finish.");
    // Any account can hold the lock: the wait is bounded, never silent.
    const auto deadline = std::chrono::steady_clock::now() + DataFolderLock::waitLimit.load();
    while ((result = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        throw std::system_error(ETIMEDOUT, std::generic_category(),
                                "Another installation did not finish in time; the data folder stays locked");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (result == 0) return fd;
  if (errno == EWOULDBLOCK && !wait) return FileDescriptor();
  throwLastError("Unable to lock the data folder");
}

}  // namespace

std::atomic<std::chrono::milliseconds> DataFolderLock::waitLimit{std::chrono::minutes(10)};

DataFolderLock::DataFolderLock(Mode mode) {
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
    fd = lockDataFolder(mode == Mode::wait);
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
