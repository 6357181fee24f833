#include "tests/support/DataFolderHolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/files/InstallationLockFile.h"

namespace corvalynth::test {

DataFolderHolder::DataFolderHolder() {
  // The child locks the file this process would lock, opened here.
  const FileDescriptor file = takesMachineLockItself(::geteuid()) ? openMachineLockFile() : openAccountLockFile();
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls in the child of a threaded process.
    const char locked = ::flock(file.get(), LOCK_EX) == 0;
    (void)!::write(ready[1], &locked, 1);
    while (true) ::pause();
  }
  ::close(ready[1]);
  char locked = 0;
  locked_ = pid_ > 0 && ::read(ready[0], &locked, 1) == 1 && locked;
  ::close(ready[0]);
}

DataFolderHolder::~DataFolderHolder() {
  release();
}

void DataFolderHolder::release() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  locked_ = false;
}

}  // namespace corvalynth::test
