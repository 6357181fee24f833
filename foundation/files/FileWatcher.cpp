#include "foundation/files/FileWatcher.h"

#include <glib-unix.h>
#include <glib.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/logging/CallbackBarrier.h"

namespace corvalynth {

namespace {

// Used only while some watched file cannot be followed by notification: its
// folder does not exist (yet), its file system has no notifications or does
// not hear of every change (another machine's on a network file system), or
// the file is a symbolic link whose target may change elsewhere.
constexpr guint kFallbackPollIntervalMs = 500;

// File systems whose files change where this machine's notifications do not
// see it. Not all have a constant in <linux/magic.h>.
constexpr unsigned long kLustreMagic = 0x0BD00BD0;
constexpr unsigned long kGpfsMagic = 0x47504653;
constexpr unsigned long kGfs2Magic = 0x01161970;
constexpr unsigned long kOrangeFsMagic = 0x20030528;
constexpr unsigned long kVirtualBoxSharedFolderMagic = 0x786F4256;
constexpr unsigned long kUnnotifiedFileSystems[] = {
    NFS_SUPER_MAGIC, SMB_SUPER_MAGIC, SMB2_SUPER_MAGIC, CIFS_SUPER_MAGIC, V9FS_MAGIC,  // network
    FUSE_SUPER_MAGIC,                                                                   // user space
    CODA_SUPER_MAGIC, AFS_SUPER_MAGIC, AFS_FS_MAGIC, CEPH_SUPER_MAGIC, NCP_SUPER_MAGIC, kLustreMagic,
    kOrangeFsMagic, kVirtualBoxSharedFolderMagic,                                       // network
    OCFS2_SUPER_MAGIC, kGfs2Magic, kGpfsMagic,                                          // cluster
};

// Whether what lies in `folder` may change unnotified; a folder whose file
// system cannot be asked is taken for one that notifies (a missing folder
// is polled anyway).
bool changesGoUnnotifiedIn(const boost::filesystem::path& folder) {
  struct statfs info {};
  return ::statfs(folder.c_str(), &info) == 0 &&
         detail::changesGoUnnotifiedOn(static_cast<unsigned long>(info.f_type));
}

// Everything that may change a file's modification time or replace the file:
// a write that is never closed included. A notification only triggers the
// comparison of modification times, which decides what is reported.
constexpr std::uint32_t kFolderEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                        IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

struct Addition {
  FileWatcher* watcher;
  boost::filesystem::path path;
  std::int64_t writeTime;
};

struct WatchedPath {
  std::int64_t lastWriteTime;
  std::vector<FileWatcher*> watchers;  // null: unwatched, dropped by the next poll
};

struct Registry {
  // Recursive: a handler run by the poll may watch or unwatch.
  std::recursive_mutex mutex;
  std::vector<Addition> additions;
  std::map<boost::filesystem::path, WatchedPath> watched;

  // The folders of the watched files, each watched by notification.
  int notifyFd = -1;
  std::map<boost::filesystem::path, int> folderWatches;
  std::map<int, boost::filesystem::path> folderOfWatch;

  // While polling is on: the main loop's context, the source that reads the
  // notifications, and the fallback timer, which runs only while some folder
  // cannot be watched.
  GMainContext* context = nullptr;
  GSource* notifySource = nullptr;
  GSource* fallbackSource = nullptr;
};

// Lives to the very end of the process, after every watcher.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

// 0 for a file that cannot be queried.
std::int64_t writeTimeOf(const boost::filesystem::path& path) {
  boost::system::error_code error;
  const std::time_t time = boost::filesystem::last_write_time(path, error);
  return error || time <= 0 ? 0 : static_cast<std::int64_t>(time);
}

boost::filesystem::path folderOf(const boost::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : boost::filesystem::path(".");
}

void destroySource(GSource*& source) {
  if (!source) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

// Whether `folder` is watched by notification now.
bool watchFolder(Registry& r, const boost::filesystem::path& folder) {
  if (r.folderWatches.contains(folder)) return true;
  if (r.notifyFd < 0) {
    r.notifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (r.notifyFd < 0) return false;
  }
  const int watch = inotify_add_watch(r.notifyFd, folder.c_str(), kFolderEvents | IN_ONLYDIR);
  if (watch < 0) return false;
  r.folderWatches[folder] = watch;
  r.folderOfWatch[watch] = folder;
  return true;
}

void forgetFolderWatch(Registry& r, int watch, bool remove) {
  const auto at = r.folderOfWatch.find(watch);
  if (at == r.folderOfWatch.end()) return;
  if (remove) inotify_rm_watch(r.notifyFd, watch);
  r.folderWatches.erase(at->second);
  r.folderOfWatch.erase(at);
}

int fallbackPoll(void*) {
  callbackBarrier([] { detail::pollFileWatchers(); });
  return G_SOURCE_CONTINUE;
}

int readNotifications(int fd, GIOCondition, void*);

// Watches the folder of every registered path and drops the watches of
// folders nobody needs; falls back to the timer while a folder cannot be
// watched. Called with the mutex held.
void updateFolderWatches(Registry& r) {
  std::map<boost::filesystem::path, bool> needed;
  for (const auto& [path, entry] : r.watched) needed[folderOf(path)] = true;
  for (const Addition& addition : r.additions) needed[folderOf(addition.path)] = true;

  std::vector<int> unused;
  for (const auto& [folder, watch] : r.folderWatches) {
    if (!needed.contains(folder)) unused.push_back(watch);
  }
  for (int watch : unused) forgetFolderWatch(r, watch, true);

  // A folder whose changes may go unnotified is still watched: this
  // machine's own changes are then seen at once.
  bool allWatched = true;
  for (const auto& [folder, unused_] : needed) {
    allWatched = watchFolder(r, folder) && !changesGoUnnotifiedIn(folder) && allWatched;
  }
  for (const auto& [path, entry] : r.watched) {
    boost::system::error_code error;
    if (boost::filesystem::is_symlink(path, error)) allWatched = false;
  }

  if (!r.context) return;
  if (r.notifyFd >= 0 && !r.notifySource) {
    r.notifySource = g_unix_fd_source_new(r.notifyFd, G_IO_IN);
    g_source_set_callback(r.notifySource, G_SOURCE_FUNC(&readNotifications), nullptr, nullptr);
    g_source_attach(r.notifySource, r.context);
  }
  if (allWatched) {
    destroySource(r.fallbackSource);
  } else if (!r.fallbackSource) {
    r.fallbackSource = g_timeout_source_new(kFallbackPollIntervalMs);
    g_source_set_callback(r.fallbackSource, &fallbackPoll, nullptr, nullptr);
    g_source_attach(r.fallbackSource, r.context);
  }
}

// Reads the pending notifications; polls when one concerns a registered
// path or a watched folder went away.
int readNotifications(int fd, GIOCondition, void*) {
  callbackBarrier([fd] {
    Registry& r = registry();
    bool poll = false;
    {
      std::lock_guard lock(r.mutex);
      alignas(inotify_event) char buffer[16 * 1024];
      for (;;) {
        const ssize_t size = read(fd, buffer, sizeof buffer);
        if (size <= 0) break;
        for (ssize_t at = 0; at < size;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          if (event->mask & IN_Q_OVERFLOW) {
            poll = true;
          } else if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            forgetFolderWatch(r, event->wd, !(event->mask & IN_IGNORED));
            poll = true;
          } else if (event->len > 0) {
            const auto folder = r.folderOfWatch.find(event->wd);
            if (folder == r.folderOfWatch.end()) continue;
            const boost::filesystem::path path = folder->second / event->name;
            poll = poll || r.watched.contains(path) ||
                   std::any_of(r.additions.begin(), r.additions.end(),
                               [&path](const Addition& a) { return a.path == path; });
          }
        }
      }
    }
    if (poll) detail::pollFileWatchers();
  });
  return G_SOURCE_CONTINUE;
}

}  // namespace

FileWatcher::FileWatcher() : changed(changedHolder_.slot()) {}

FileWatcher::~FileWatcher() {
  unwatch();
}

void FileWatcher::watch(const boost::filesystem::path& path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  unwatch();
  // The folder is watched before the baseline is taken, so no change falls
  // in between.
  r.additions.push_back({this, path, 0});
  updateFolderWatches(r);
  r.additions.back().writeTime = writeTimeOf(path);
}

void FileWatcher::unwatch() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [path, entry] : r.watched) {
    for (FileWatcher*& watcher : entry.watchers) {
      if (watcher == this) {
        watcher = nullptr;
        return;
      }
    }
  }
  std::erase_if(r.additions, [this](const Addition& a) { return a.watcher == this; });
}

void FileWatcher::startPolling() {
  stopPolling();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.context = g_main_context_ref_thread_default();
  updateFolderWatches(r);
}

void FileWatcher::stopPolling() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  destroySource(r.notifySource);
  destroySource(r.fallbackSource);
  if (r.context) g_main_context_unref(r.context);
  r.context = nullptr;
}

namespace detail {

bool changesGoUnnotifiedOn(unsigned long fileSystemType) {
  return std::find(std::begin(kUnnotifiedFileSystems), std::end(kUnnotifiedFileSystems), fileSystemType) !=
         std::end(kUnnotifiedFileSystems);
}

void pollFileWatchers() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const Addition& addition : r.additions) {
    auto [at, created] = r.watched.try_emplace(addition.path, WatchedPath{addition.writeTime, {}});
    at->second.watchers.push_back(addition.watcher);
  }
  r.additions.clear();
  // Folders that can be watched again (one recreated since) are watched
  // before the times are read, so no change falls in between.
  updateFolderWatches(r);

  // Handlers only null slots and add to `additions`, so the map and the
  // lists keep their shape while they run.
  for (auto& [path, entry] : r.watched) {
    const std::int64_t time = writeTimeOf(path);
    if (time != entry.lastWriteTime) {
      entry.lastWriteTime = time;
      for (std::size_t i = 0; i < entry.watchers.size(); ++i) {
        if (FileWatcher* watcher = entry.watchers[i]) watcher->changedHolder_.emit(path);
      }
    }
    std::erase(entry.watchers, nullptr);
  }
  std::erase_if(r.watched, [](const auto& item) { return item.second.watchers.empty(); });
  updateFolderWatches(r);
}

}  // namespace detail

}  // namespace corvalynth
