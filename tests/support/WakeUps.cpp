/*
 * Measures how often this process's other threads wake while the calling thread sleeps. It sums
 * the voluntary context switches listed under /proc/self/task, and it reads processor time through
 * getrusage for threads that spin instead of sleeping. wakeUpsWhileSleeping first polls until
 * every other thread is in state S, then takes switch counts before and after its own sleep.
 */
#include "tests/support/WakeUps.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/Polling.h"

namespace corvalynth::test {

namespace {

std::chrono::microseconds processorTime() {
  rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  // Seconds and microseconds are added together; for example, 1 s and 250000 µs give 1250000 µs.
  const auto microseconds = [](const timeval& time) {
    return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
  };
  // User and system time are added together, and RUSAGE_SELF covers every thread of the process.
  return microseconds(usage.ru_utime) + microseconds(usage.ru_stime);
}

long switchesOfThread(const std::string& statusPath) {
  std::ifstream status(statusPath);
  long switches = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
      // atol skips the tab after the colon. A status file that cannot be opened, such as that of a
      // thread that has just exited, adds nothing.
      switches += std::atol(line.c_str() + line.find(':') + 1);
    }
  }
  return switches;
}

// The state letter of a thread ("S" sleeping, "R" running, ...).
char stateOfThread(const std::string& statPath) {
  std::ifstream in(statPath);
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The search is from the end because the thread's name in parentheses may itself hold spaces or
  // ')'. In "42 (worker) S 1 …" the state letter sits two characters after the last ')'.
  const std::size_t nameEnd = stat.rfind(')');
  // A missing or truncated file gives '?', which counts as not asleep.
  return nameEnd != std::string::npos && nameEnd + 2 < stat.size() ? stat[nameEnd + 2] : '?';
}

// Whether every thread of this process but the calling one sleeps.
bool otherThreadsAsleep() {
  // The calling thread is skipped because it is running while it checks.
  const std::string own = std::to_string(::gettid());
  bool asleep = true;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.' || own == entry->d_name) continue;
      // Any state other than S, such as R or D, keeps the poll going.
      if (stateOfThread(std::string("/proc/self/task/") + entry->d_name + "/stat") != 'S') asleep = false;
    }
    ::closedir(tasks);
  }
  return asleep;
}

}  // namespace

long processContextSwitches() {
  long total = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      // Skips "." and ".."; a thread gone since readdir contributes 0.
      if (entry->d_name[0] == '.') continue;
      total += switchesOfThread(std::string("/proc/self/task/") + entry->d_name + "/status");
    }
    ::closedir(tasks);
  }
  return total;
}

long wakeUpsWhileSleeping(std::chrono::milliseconds span) {
  // Threads that are still on their way to their wait, however slowly on a
  // busy machine, are waited for; one that never sleeps is counted.
  pollUntil(otherThreadsAsleep, eventWaitLimit(), std::chrono::milliseconds(1));
  const long before = processContextSwitches();
  std::this_thread::sleep_for(span);
  // For example, 40 switches before and 43 after give 2, because one of the three is the caller's
  // own sleep.
  return processContextSwitches() - before - 1;
}

std::chrono::microseconds busyTimeWhileSleeping(std::chrono::milliseconds span) {
  const std::chrono::microseconds before = processorTime();
  std::this_thread::sleep_for(span);
  return processorTime() - before;
}

}  // namespace corvalynth::test
