#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace corvalynth {

// Why a wait for the lock failed.
inline constexpr char kLockWaitTimedOut[] = "Another installation did not finish in time; the data folder stays locked";

// The advisory lock that serialises every run changing the installation: an
// exclusive flock on a lock file (InstallationLockFile.h). Root's runs take
// the machine's, which no other account can open, so an account that was
// never approved cannot hold them up. An ordinary account's runs take a lock
// file of the account's own, which makes them take turns among themselves;
// their work in the shared folders is done by their privileged copy, which
// takes the machine's lock for them and keeps it until this process lets go
// of its own (see setReleaseAction). The file is opened close-on-exec, so a
// program started meanwhile does not inherit the lock.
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
  // "CORVALYNTH_LOCK_WAIT_MS", a positive number of milliseconds (the tests'
  // waits for a holder that never lets go); nothing when unset or no such
  // number.
  static std::optional<std::chrono::milliseconds> waitSetting();
  // That setting shortens waitLimit.
  static void applyWaitSetting();

  // The lock file this process takes.
  static std::string filePath();

  // How this process tells its privileged copy that its work in the shared
  // folders is done, so that the copy lets go of the machine's lock: called
  // whenever the last holder lets go, before the lock file is released, and
  // by releaseUnlessHeld. No holder of this process can take the lock while
  // it runs. Empty by default.
  static void setReleaseAction(std::function<void()> action);
  // Calls the release action unless a holder of this process has the lock or
  // is taking it: for work the copy did outside the lock.
  static void releaseUnlessHeld();

  // Throws std::system_error when the lock file cannot be opened or locked,
  // or when another process holds it beyond waitLimit (ETIMEDOUT); ENOENT
  // when the machine's lock file is taken and there is no data folder. A
  // wait also ends when `stillWanted` says false (ECANCELED).
  explicit DataFolderLock(Mode mode = Mode::wait, const std::function<bool()>& stillWanted = {});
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
