#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace corvalynth {

// A named lock between the processes of one account: write locks on bytes of
// the empty file "." + name in the account's own folder (AccountFolder.h), so
// that no other account can make that file first or take the lock. Byte 0 is
// held for as long as the lock is held; byte 1 from taking the lock until
// releaseWaiters(), so a process whose attempt failed returns only once the
// holder lets it. The locks belong to the process: two objects of one process
// do not exclude each other, and the process keeps the lock until its last
// object for that name lets go. Ending the process releases everything.
//
// A failed attempt waits for the holder's release at most waitLimit, logging
// that it waits. A lock file that cannot be opened (a link, a folder, a
// folder that is not the account's own) fails the attempt at once, and
// openFailure() says so: no process holds the lock then, and none can take it.
class ProcessMutex {
 public:
  // How long a failed attempt waits for the holder to release its waiters.
  static std::atomic<std::chrono::milliseconds> waitLimit;

  ProcessMutex() = default;
  // Tries the lock at once, like lock(name).
  explicit ProcessMutex(const std::wstring& name);
  ~ProcessMutex();
  ProcessMutex(const ProcessMutex&) = delete;
  ProcessMutex& operator=(const ProcessMutex&) = delete;

  // True when this object now holds the lock. Otherwise waits until the holder
  // releases its waiters (or ends), or until waitLimit has passed, and
  // returns false.
  bool lock(const std::wstring& name);
  bool isLocked() const { return fd_ >= 0; }
  // True when the last failed attempt gave up waiting for the holder.
  bool waitTimedOut() const { return waitTimedOut_; }
  // Why the last attempt could not open the lock file, naming it (for
  // example "Could not open the lock file <folder>/.name: it is a symbolic
  // link"); empty when it could.
  const std::string& openFailure() const { return openFailure_; }
  // For the holder: lets processes waiting in a failed attempt return.
  void releaseWaiters();
  void unlock();

 private:
  std::string path_;
  int fd_ = -1;
  bool waitTimedOut_ = false;
  std::string openFailure_;
};

}  // namespace corvalynth
