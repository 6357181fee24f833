#pragma once

#include <sys/types.h>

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

// Writes a folder's entries (names made, renamed or removed in it) to the
// disk. Returns an errno, or 0 (also when the folder is gone).
int flushFolder(const std::string& folder);

// Writes an open file's data to the disk. Returns an errno, or 0.
int flushFile(int fd);

// Renames into the folder that made something current: written to the disk
// at once (flushFolder), or, while a `RenameBatch` is open, together when
// the last batch closes. Returns an errno, or 0.
int flushRenamesIn(const std::string& folder);

// Defers the flushes of renames while a run makes many things current one
// after the other; a power loss meanwhile leaves each of them old or new,
// whole.
class RenameBatch {
 public:
  RenameBatch();
  ~RenameBatch();
  RenameBatch(const RenameBatch&) = delete;
  RenameBatch& operator=(const RenameBatch&) = delete;

  // Flushes the deferred folders when this is the last open batch; an
  // errno, or 0. The destructor closes a batch not closed yet.
  int close();

 private:
  bool open_ = true;
};

}  // namespace durable
}  // namespace corvalynth
