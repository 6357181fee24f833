#include "foundation/loop/MainThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "foundation/logging/Logging.h"

namespace corvalynth {

bool isMainThread() {
  // On Linux the main thread's id is the process id.
  return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

namespace detail {

void failMainThreadCheck(const char* function) {
  const std::wstring text = L"Called off the main thread: " + widenBytes(function);
  logWarning(text);
  std::cerr << "Called off the main thread: " << function << std::endl;
  std::abort();
}

}  // namespace detail

}  // namespace corvalynth
