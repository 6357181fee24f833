#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace corvalynth {

// Getting written data onto the disk before a rename makes it current, at
// the lowest cost: write-back is started as files are written, and the
// flushes of many writers share one sync of their file system.
//
// `CORVALYNTH_NO_FLUSH` set to anything but "" or "0" turns every call here
// into nothing (benchmarks compare the cost with it).
namespace durable {

bool flushingEnabled();

// Starts writing the range of an open file to the disk, without waiting.
void startWriteBack(int fd, off_t offset, off_t length);

// Returns once everything written to the file system that holds `path` (a
// folder or file, not followed when it is a link) before this call is on
// the disk. Calls from several threads share one sync of that file system.
// Returns an errno, or 0.
int flushFileSystemOf(const std::string& path);

// What had been written to a file system when it was taken.
struct WriteMark {
  dev_t device = 0;
  std::uint64_t number = 0;  // 0: nothing to flush
};
// Marks what has been written to the file system of `path` by now, to be
// flushed later with flushUpTo; an empty mark when flushing is off or the
// path cannot be opened (flushUpTo then tells).
WriteMark markWritten(const std::string& path);
// Returns once what was written before the mark is on the disk: at once when
// a sync that began after the mark has ended (many marks share one sync),
// else after one more sync of the file system that holds `path`.
int flushUpTo(const WriteMark& mark, const std::string& path);

// Writes a folder's entries (names made, renamed or removed in it) to the
// disk. Returns an errno, or 0 (also when the folder is gone).
int flushFolder(const std::string& folder);

// Runs `then` once what has been written to the file system of `path` by
// now is on the disk: on a thread of its own, in the order asked (at once,
// here, when flushing is off), and never when that flush fails. For what
// vouches for data (a cached download's side file), so that it never
// vouches for data a power loss could cut.
void afterFlush(const std::string& path, std::function<void()> then);
// Returns once everything afterFlush was given so far has run or failed
// (at once, starting no thread, when it was given nothing yet).
void awaitAfterFlushes();

// What a run made current in the folder (unpacked in place, or renamed into
// it): on the disk at once (the folder's file system flushed), or, while a
// `DeferredFlushes` batch is open, when the last batch closes. Returns an
// errno, or 0.
int flushMadeCurrent(const std::string& folder);

// Defers flushMadeCurrent while a run makes many things current one after
// the other; a power loss meanwhile leaves each of them old or new, whole
// (what a rename made current was flushed before it).
class DeferredFlushes {
 public:
  DeferredFlushes();
  ~DeferredFlushes();
  DeferredFlushes(const DeferredFlushes&) = delete;
  DeferredFlushes& operator=(const DeferredFlushes&) = delete;

  // Flushes the deferred folders' file systems, and waits for afterFlush,
  // when this is the last open batch; an errno, or 0. The destructor closes a batch not closed yet.
  int close();

 private:
  bool open_ = true;
};

}  // namespace durable
}  // namespace corvalynth
