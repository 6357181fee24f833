#include "foundation/DataFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "foundation/Logging.h"
#include "foundation/Paths.h"

namespace corvalynth {

namespace {

// The process's share of the lock.
struct LockState {
  std::mutex mutex;
  std::condition_variable changed;
  int fd = -1;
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

int openDataFolder() {
  std::string folder = paths().dataFolder;
  // A closing "/" would make the kernel follow a link at the folder's name.
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throwLastError("Unable to open the data folder for locking");
  return fd;
}

// Takes the system lock on a fresh descriptor of the folder; -1 when another
// process holds it and `wait` is false.
int lockDataFolder(bool wait) {
  const int fd = openDataFolder();
  int result = 0;
  while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result != 0 && errno == EWOULDBLOCK && wait) {
    logInfo(L"Waiting for another installation to finish.");
    while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
  }
  if (result == 0) return fd;
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK && !wait) return -1;
  errno = error;
  throwLastError("Unable to lock the data folder");
}

}  // namespace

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
  int fd = -1;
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
  if (fd < 0) return;
  s.fd = fd;
  s.holders = 1;
  owned_ = true;
}

DataFolderLock::~DataFolderLock() {
  if (!owned_) return;
  LockState& s = state();
  std::lock_guard guard(s.mutex);
  if (--s.holders > 0) return;
  // Closing the only descriptor releases the lock.
  ::close(s.fd);
  s.fd = -1;
}

}  // namespace corvalynth
