#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "foundation/files/FileDescriptor.h"

namespace corvalynth {

// The lock that tells whether the installer is open in another account of
// the machine (a window start then stops; an unattended run goes on, its work
// serialised by the data folder's lock): an exclusive flock on root's empty
// file "." + kSingleInstanceLockName in the data folder, opened read-only
// without following a link. Root makes that file with the data folder
// (claimMachineInstanceLockFile), so no other account can make it first or
// keep it; every account may open it and so holds it while its installer
// runs. Ending the process releases it.
class MachineInstanceLock {
 public:
  enum class Outcome {
    taken,
    heldByThisAccount,     // another process of this account holds it
    heldByAnotherAccount,  // holderAccount() says whose, when that can be found
    unavailable,           // no usable lock file: failure() says why
  };

  // The lock file's path.
  static std::string path();

  // Tries the lock without waiting.
  Outcome lock();
  void unlock();
  bool isLocked() const { return static_cast<bool>(fd_); }

  // The account of the process that held the lock at the last attempt.
  std::optional<uid_t> holderAccount() const { return holder_; }
  // Why the last attempt found no usable lock file; empty when it did.
  const std::string& failure() const { return failure_; }

 private:
  FileDescriptor fd_;
  std::optional<uid_t> holder_;
  std::string failure_;
};

// Makes the lock file when the data folder exists and this process is root
// (or owns the data folder, as in the sandbox): root's, mode 0644. Anything
// else at its name (another account's file or FIFO, a link, a folder) is
// first renamed aside unentered, as other foreign entries of the data folder
// are. Does nothing when the file is root's already; failures are logged.
void claimMachineInstanceLockFile();

}  // namespace corvalynth
