#pragma once

#include "foundation/loop/EventSlotHolder.h"
#include "sdk/src/common/util/EventSlot.h"

// Only the name: the path header is heavy, and the watcher's users rarely
// need more than a reference.
namespace boost::filesystem {
class path;
}  // namespace boost::filesystem

namespace corvalynth {

namespace detail {
// One poll of every watched path, as the poll timer runs it.
void pollFileWatchers();
// Whether a file system of this type (statfs's f_type) may change without
// telling this machine's notifications: a network or cluster file system,
// where another machine writes, or a FUSE one, whose server changes its
// files behind the kernel's back.
bool changesGoUnnotifiedOn(unsigned long fileSystemType);
}  // namespace detail

// Tells its owner when one file's modification time (whole seconds) changes,
// its deletion and re-creation included. All watchers share one registry,
// polled on the main thread while polling is on: whenever the system notifies
// a change in the folder of a watched file (inotify), and every 500 ms only
// while some such folder cannot be watched that way (it does not exist yet)
// or lies on a file system whose changes go unnotified (NFS, SMB, 9p, FUSE,
// …); `changed` is emitted from that poll, so an idle program on local file
// systems never wakes up for it. watch, unwatch and destruction are safe from
// any thread and from a watcher's handler.
class FileWatcher {
  EventSlotHolder<const boost::filesystem::path&> changedHolder_;

 public:
  FileWatcher();
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Watches `path` instead of any earlier one. The time seen now is the
  // baseline: a change before the next poll is reported by that poll.
  void watch(const boost::filesystem::path& path);
  void unwatch();

  // Polling runs on the main loop of the thread that starts it: the main
  // thread.
  static void startPolling();
  static void stopPolling();

  EventSlot<const boost::filesystem::path&>& changed;

 private:
  friend void detail::pollFileWatchers();
};

}  // namespace corvalynth
