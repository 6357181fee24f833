#include "foundation/files/DurableWrites.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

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
  std::string folder;  // of the latest mark: where the background sync opens the file system
};

std::mutex syncsMutex;
std::map<dev_t, FileSystemSyncs> syncsByDevice;

// One sync of the file system of `fd`, covering every request made so far;
// `lock` holds syncsMutex and is let go while the sync runs. An errno, or 0.
int syncCoveringAll(FileSystemSyncs& syncs, int fd, std::unique_lock<std::mutex>& lock) {
  syncs.running = true;
  const std::uint64_t covering = syncs.requested;
  lock.unlock();
  int result = EBADF;
  if (fd >= 0) result = ::syncfs(fd) == 0 ? 0 : errno;
  lock.lock();
  syncs.running = false;
  if (result == 0) syncs.covered = std::max(syncs.covered, covering);
  syncs.changed.notify_all();
  return result;
}

// One sync of the file system after another while marks wait, so that a
// flushUpTo mostly finds its mark covered already. Made on the first mark.
class BackgroundSyncs {
 public:
  static BackgroundSyncs& shared() {
    static BackgroundSyncs syncs;
    return syncs;
  }

  void wake() { wake_.notify_one(); }

  ~BackgroundSyncs() {
    {
      const std::lock_guard lock(syncsMutex);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  BackgroundSyncs() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // flushUpTo syncs by itself
    }
  }

  FileSystemSyncs* waiting() {
    for (auto& [device, syncs] : syncsByDevice) {
      if (!syncs.running && syncs.covered < syncs.requested && !syncs.folder.empty()) return &syncs;
    }
    return nullptr;
  }

  void run() {
    std::unique_lock lock(syncsMutex);
    while (true) {
      wake_.wait(lock, [this] { return stopping_ || waiting() != nullptr; });
      if (stopping_) return;
      FileSystemSyncs& syncs = *waiting();
      const FileDescriptor fd(::open(syncs.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (syncCoveringAll(syncs, fd ? fd.get() : -1, lock) != 0) {
        syncs.folder.clear();  // the flushes that wait sync by themselves and report the failure
      }
    }
  }

  std::condition_variable wake_;
  bool stopping_ = false;  // under syncsMutex
  std::thread thread_;
};

// Whether afterFlush has been given work (and made its queue) yet.
std::atomic<bool> afterFlushQueueMade{false};

// The work given to afterFlush, done in order on a thread of its own.
class AfterFlushQueue {
 public:
  static AfterFlushQueue& shared() {
    static AfterFlushQueue queue;
    return queue;
  }

  void add(WriteMark mark, std::string folder, std::function<void()> then) {
    {
      const std::lock_guard lock(mutex_);
      if (thread_.joinable()) {
        items_.push_back({mark, std::move(folder), std::move(then)});
        changed_.notify_all();
        return;
      }
    }
    if (flushUpTo(mark, folder) == 0) then();  // no thread: here
  }

  void drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return items_.empty() && !busy_; });
  }

  ~AfterFlushQueue() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Item {
    WriteMark mark;
    std::string folder;
    std::function<void()> then;
  };

  AfterFlushQueue() {
    afterFlushQueueMade = true;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // add does the work itself
    }
  }

  // Ends, once stopping, with nothing left undone.
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return stopping_ || !items_.empty(); });
      if (items_.empty()) return;
      Item item = std::move(items_.front());
      items_.pop_front();
      busy_ = true;
      lock.unlock();
      if (flushUpTo(item.mark, item.folder) == 0) {
        try {
          item.then();
        } catch (...) {
          // the work reports its own failures
        }
      }
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> items_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

std::mutex deferredMutex;
std::size_t openBatches = 0;
std::set<std::string> deferredFolders;

std::string parentFolder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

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

WriteMark markWritten(const std::string& path) {
  if (!flushingEnabled()) return {};
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  BackgroundSyncs& background = BackgroundSyncs::shared();
  WriteMark mark;
  {
    const std::lock_guard lock(syncsMutex);
    FileSystemSyncs& syncs = syncsByDevice[info.st_dev];
    syncs.folder = parentFolder(path);  // lasts longer than a staging folder
    mark = {info.st_dev, ++syncs.requested};
  }
  background.wake();
  return mark;
}

int flushUpTo(const WriteMark& mark, const std::string& path) {
  if (!flushingEnabled()) return 0;
  {
    const std::lock_guard lock(syncsMutex);
    if (mark.number != 0 && syncsByDevice[mark.device].covered >= mark.number) return 0;
  }
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0) return errno;
  std::unique_lock lock(syncsMutex);
  FileSystemSyncs& syncs = syncsByDevice[info.st_dev];
  // Without a mark of this file system, everything written so far.
  const std::uint64_t request = mark.number != 0 && mark.device == info.st_dev ? mark.number : ++syncs.requested;
  while (syncs.covered < request) {
    if (syncs.running) {
      syncs.changed.wait(lock);
      continue;
    }
    if (const int result = syncCoveringAll(syncs, fd.get(), lock)) return result;
  }
  return 0;
}

int flushFileSystemOf(const std::string& path) {
  return flushUpTo({}, path);
}

int flushFolder(const std::string& folder) {
  if (!flushingEnabled()) return 0;
  const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? 0 : errno;
  return ::fsync(fd.get()) == 0 ? 0 : errno;
}

void afterFlush(const std::string& path, std::function<void()> then) {
  if (!flushingEnabled()) {
    then();
    return;
  }
  const WriteMark mark = markWritten(path);
  AfterFlushQueue::shared().add(mark, parentFolder(path), std::move(then));
}

void awaitAfterFlushes() {
  if (flushingEnabled() && afterFlushQueueMade) AfterFlushQueue::shared().drain();
}

int flushMadeCurrent(const std::string& folder) {
  if (!flushingEnabled()) return 0;
  {
    const std::lock_guard lock(deferredMutex);
    if (openBatches > 0) {
      deferredFolders.insert(folder);
      return 0;
    }
  }
  return flushFileSystemOf(folder);
}

DeferredFlushes::DeferredFlushes() {
  const std::lock_guard lock(deferredMutex);
  ++openBatches;
}

DeferredFlushes::~DeferredFlushes() {
  (void)close();
}

int DeferredFlushes::close() {
  if (!open_) return 0;
  open_ = false;
  std::set<std::string> folders;
  {
    const std::lock_guard lock(deferredMutex);
    if (--openBatches > 0) return 0;
    folders.swap(deferredFolders);
  }
  awaitAfterFlushes();
  // One sync per file system covers every folder on it.
  std::set<dev_t> flushed;
  int firstFailure = 0;
  for (const std::string& folder : folders) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && !flushed.insert(info.st_dev).second) continue;
    const int failure = flushFileSystemOf(folder);
    if (failure != 0 && failure != ENOENT && firstFailure == 0) firstFailure = failure;
  }
  return firstFailure;
}

}  // namespace corvalynth::durable
