#pragma once

#include "foundation/process/MachineInstanceLock.h"
#include "foundation/process/ProcessMutex.h"

namespace corvalynth {

// The installer's single-instance lock, in two parts. This account's lock (a
// ProcessMutex named kSingleInstanceLockName, in the account's own folder)
// decides whether this process is the account's first instance, which a
// second instance of the account hands its command line to. The machine's
// lock (MachineInstanceLock) tells whether another account's installer is
// open; only the account's first instance takes it. Neither is a file that
// another account can make first and keep.
class SingleInstanceLock {
 public:
  // Takes this account's lock as ProcessMutex::lock does, and when it is
  // taken, the machine's lock as lockMachine() does. True when this
  // process holds this account's lock.
  bool lock();
  // With this account's lock held and the machine's not yet taken: tries the
  // machine's lock again (its file may only now exist). Returns the outcome
  // of the last attempt.
  MachineInstanceLock::Outcome lockMachine();
  void releaseWaiters() { account_.releaseWaiters(); }
  // Lets go of both.
  void unlock();

  bool isLocked() const { return account_.isLocked(); }
  const ProcessMutex& account() const { return account_; }
  const MachineInstanceLock& machine() const { return machine_; }

 private:
  ProcessMutex account_;
  MachineInstanceLock machine_;
  MachineInstanceLock::Outcome machineOutcome_ = MachineInstanceLock::Outcome::unavailable;
};

}  // namespace corvalynth
