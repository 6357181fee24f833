/*
 * Holds the machine's lock only under this account's lock: lock() takes the account's lock first,
 * lockMachine() retries only while it is held, and unlock() drops both and resets the outcome.
 */
#include "foundation/process/SingleInstanceLock.h"

#include "foundation/process/StartupInfo.h"

namespace corvalynth {

bool SingleInstanceLock::lock() {
  unlock();
  if (!account_.lock(kSingleInstanceLockName)) return false;
  lockMachine();
  return true;
}

MachineInstanceLock::Outcome SingleInstanceLock::lockMachine() {
  if (account_.isLocked() && !machine_.isLocked()) machineOutcome_ = machine_.lock();
  return machineOutcome_;
}

void SingleInstanceLock::unlock() {
  machine_.unlock();
  account_.unlock();
  machineOutcome_ = MachineInstanceLock::Outcome::unavailable;
}

}  // namespace corvalynth
