#include "foundation/files/DurableWrites.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "foundation/files/FileDescriptor.h"

namespace corvalynth::durable {

namespace {

// The syncs of one file system. A caller's request is covered by a sync that
// started after it was made; callers that arrive while one runs wait for it
// and start the next one together.
struct FileSystemSyncs {
  std::uint64_t requested = 0;  // requests made so far
  std::uint64_t covered = 0;    // requests a finished sync covered
  bool running = false;
  std::condition_variable changed;
};

std::mutex syncsMutex;
std::map<dev_t, FileSystemSyncs> syncsByDevice;

std::mutex renamesMutex;
std::size_t openBatches = 0;
std::set<std::string> deferredFolders;

}  // namespace

bool flushingEnabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("CORVALYNTH_NO_FLUSH");
    return value == nullptr || value[0] == '\0' || (value[0] == '0' && value[1] == '\0');
  }();
  return enabled;
}

void startWriteBack(int fd, off_t offset, off_t length) {
  if (!flushingEnabled() || length <= 0) return;
  (void)::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

int flushFileSystemOf(const std::string& path) {
  if (!flushingEnabled()) return 0;
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0) return errno;

  std::unique_lock lock(syncsMutex);
  FileSystemSyncs& syncs = syncsByDevice[info.st_dev];
  const std::uint64_t request = ++syncs.requested;
  while (syncs.covered < request) {
    if (syncs.running) {
      syncs.changed.wait(lock);
      continue;
    }
    syncs.running = true;
    const std::uint64_t covering = syncs.requested;
    lock.unlock();
    const int result = ::syncfs(fd.get()) == 0 ? 0 : errno;
    lock.lock();
    syncs.running = false;
    if (result == 0) syncs.covered = std::max(syncs.covered, covering);
    syncs.changed.notify_all();
    if (result != 0) return result;
  }
  return 0;
}

int flushFolder(const std::string& folder) {
  if (!flushingEnabled()) return 0;
  const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? 0 : errno;
  return ::fsync(fd.get()) == 0 ? 0 : errno;
}

int flushFile(int fd) {
  if (!flushingEnabled()) return 0;
  return ::fdatasync(fd) == 0 ? 0 : errno;
}

int flushRenamesIn(const std::string& folder) {
  if (!flushingEnabled()) return 0;
  {
    const std::lock_guard lock(renamesMutex);
    if (openBatches > 0) {
      deferredFolders.insert(folder);
      return 0;
    }
  }
  return flushFolder(folder);
}

RenameBatch::RenameBatch() {
  const std::lock_guard lock(renamesMutex);
  ++openBatches;
}

RenameBatch::~RenameBatch() {
  (void)close();
}

int RenameBatch::close() {
  if (!open_) return 0;
  open_ = false;
  std::set<std::string> folders;
  {
    const std::lock_guard lock(renamesMutex);
    if (--openBatches > 0) return 0;
    folders.swap(deferredFolders);
  }
  int firstFailure = 0;
  for (const std::string& folder : folders) {
    if (const int failure = flushFolder(folder); failure != 0 && firstFailure == 0) firstFailure = failure;
  }
  return firstFailure;
}

}  // namespace corvalynth::durable
