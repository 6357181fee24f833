#include "tests/support/WakeUps.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace corvalynth::test {

namespace {

std::chrono::microseconds processorTime() {
  rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto microseconds = [](const timeval& time) {
    return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
  };
  return microseconds(usage.ru_utime) + microseconds(usage.ru_stime);
}

long switchesOfThread(const std::string& statusPath) {
  std::ifstream status(statusPath);
  long switches = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
      switches += std::atol(line.c_str() + line.find(':') + 1);
    }
  }
  return switches;
}

}  // namespace

long processContextSwitches() {
  long total = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      total += switchesOfThread(std::string("/proc/self/task/") + entry->d_name + "/status");
    }
    ::closedir(tasks);
  }
  return total;
}

long wakeUpsWhileSleeping(std::chrono::milliseconds span) {
  const long before = processContextSwitches();
  std::this_thread::sleep_for(span);
  return processContextSwitches() - before - 1;
}

std::chrono::microseconds busyTimeWhileSleeping(std::chrono::milliseconds span) {
  const std::chrono::microseconds before = processorTime();
  std::this_thread::sleep_for(span);
  return processorTime() - before;
}

}  // namespace corvalynth::test
