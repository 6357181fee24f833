#pragma once

#include <atomic>
#include <chrono>
#include <optional>

namespace corvalynth {

// The advisory lock that serialises every run changing the installation:
// an exclusive flock on the data folder's own descriptor, so no file inside
// the shared folder can be swapped to dodge or block it. The folder is opened
// close-on-exec, so a program started meanwhile does not inherit the lock.
//
// Within one process the lock is counted: the first holder takes it, further
// holders (on any thread) share it, and the last one to let go releases it.
// Ending the process releases it as well.
class DataFolderLock {
 public:
  enum class Mode {
    wait,  // waits for another process to let go, logging that once, at most waitLimit
    tryOnly,  // returns at once; ownsLock() tells whether it was granted
  };

  // How long a wait lasts before it gives up (ten minutes).
  static std::atomic<std::chrono::milliseconds> waitLimit;

  // Throws std::system_error when the data folder cannot be opened or locked,
  // or when another process holds it beyond waitLimit.
  explicit DataFolderLock(Mode mode = Mode::wait);
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  bool ownsLock() const { return owned_; }

 private:
  bool owned_ = false;
};

// For work done ahead of a task's turn, on another thread: waits for the
// start's tidying of the data folder, then takes the lock without waiting.
// False when another process's run holds it (or it cannot be had): the work
// is left to the task's turn. With no data folder yet there is no other run,
// and nothing is held.
bool lockForWorkAhead(std::optional<DataFolderLock>& lock);

}  // namespace corvalynth
