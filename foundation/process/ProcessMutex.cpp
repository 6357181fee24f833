#include "foundation/process/ProcessMutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/files/AccountFolder.h"
#include "foundation/files/FileDescriptor.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

// Why a lock file that could not be opened was refused: what stands at its
// name when that is not a regular file, else the system's reason.
std::string openFailureReason(const std::string& path, int error) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
    if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  }
  return std::strerror(error);
}

// Opens the lock file without following a link and without truncating it,
// creating it for this account alone. When it cannot be opened, `failure`
// says why.
FileDescriptor openLockFile(const std::string& path, std::string& failure) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd) {
    failure = openFailureReason(path, errno);
    return fd;
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) {
    failure = std::strerror(errno);
    fd.reset();
  } else if (!S_ISREG(info.st_mode)) {
    failure = "it is not a regular file";
    fd.reset();
  }
  return fd;
}

// Closing any descriptor of a file drops every lock the process holds on it,
// so each lock file is open at most once per process, shared by all the
// objects that use it, and closed when the last of them lets go.
class LockFiles {
 public:
  int acquire(const std::string& path, std::string& failure) {
    std::lock_guard guard(mutex_);
    auto found = files_.find(path);
    if (found != files_.end()) {
      ++found->second.users;
      return found->second.fd.get();
    }
    FileDescriptor fd = openLockFile(path, failure);
    if (!fd) return -1;
    return files_.insert_or_assign(path, OpenFile{std::move(fd), 1}).first->second.fd.get();
  }

  void release(const std::string& path) {
    std::lock_guard guard(mutex_);
    auto found = files_.find(path);
    if (found == files_.end() || --found->second.users > 0) return;
    files_.erase(found);
  }

 private:
  struct OpenFile {
    FileDescriptor fd;  // closed with the entry
    int users;
  };
  std::mutex mutex_;
  std::map<std::string, OpenFile> files_;
};

LockFiles& lockFiles() {
  static LockFiles* files = new LockFiles;  // usable by objects destroyed at exit
  return *files;
}

bool setLock(int fd, int command, short type, off_t start, off_t length) {
  struct flock region {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = start;
  region.l_len = length;
  return fcntl(fd, command, &region) == 0;
}

// Takes byte 1 once the holder has released its waiters; false when that
// does not happen within ProcessMutex::waitLimit.
bool waitForRelease(int fd, const std::wstring& name) {
  if (setLock(fd, F_SETLK, F_WRLCK, 1, 1)) return true;
  logInfo(L"Waiting for another process to let go of the lock \"" + name + L"\".");
  const auto deadline = std::chrono::steady_clock::now() + ProcessMutex::waitLimit.load();
  while (!setLock(fd, F_SETLK, F_WRLCK, 1, 1)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      logWarning(L"Gave up waiting for another process to let go of the lock \"" + name + L"\".");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

std::atomic<std::chrono::milliseconds> ProcessMutex::waitLimit{std::chrono::seconds(10)};

ProcessMutex::ProcessMutex(const std::wstring& name) {
  lock(name);
}

ProcessMutex::~ProcessMutex() {
  unlock();
}

bool ProcessMutex::lock(const std::wstring& name) {
  unlock();
  waitTimedOut_ = false;
  openFailure_.clear();
  const std::string path = accountFolder() + "." + wideToUtf8(name);
  std::string reason = prepareAccountFolder();
  const int fd = reason.empty() ? lockFiles().acquire(path, reason) : -1;
  if (fd < 0) {
    openFailure_ = "Could not open the lock file " + path + ": " + reason;
    logWarning(utf8ToWide(openFailure_));
    return false;
  }
  if (setLock(fd, F_SETLK, F_WRLCK, 0, 2)) {
    path_ = path;
    fd_ = fd;
    return true;
  }
  // Held elsewhere: wait for the holder to release its waiters, then pass on.
  if (waitForRelease(fd, name)) {
    setLock(fd, F_SETLK, F_UNLCK, 1, 1);
  } else {
    waitTimedOut_ = true;
  }
  lockFiles().release(path);
  return false;
}

void ProcessMutex::releaseWaiters() {
  if (fd_ >= 0) setLock(fd_, F_SETLK, F_UNLCK, 1, 1);
}

void ProcessMutex::unlock() {
  if (fd_ < 0) return;
  lockFiles().release(path_);
  path_.clear();
  fd_ = -1;
}

}  // namespace corvalynth
