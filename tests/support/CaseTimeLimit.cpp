#include "tests/support/CaseTimeLimit.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace corvalynth::test {

namespace {

// The processes below this one, from each process's parent in /proc.
std::vector<pid_t> descendants() {
  std::multimap<pid_t, pid_t> children;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
      std::string line;
      std::getline(stat, line);
      // "<pid> (<name>) <state> <parent> ...", where the name may hold spaces and parentheses.
      const std::size_t nameEnd = line.rfind(')');
      if (nameEnd == std::string::npos) continue;
      std::istringstream rest(line.substr(nameEnd + 1));
      char state = 0;
      pid_t parent = 0;
      if (rest >> state >> parent) children.emplace(parent, pid);
    }
    ::closedir(proc);
  }
  std::vector<pid_t> found{::getpid()};
  for (std::size_t i = 0; i < found.size(); ++i) {
    const auto [first, last] = children.equal_range(found[i]);
    for (auto it = first; it != last; ++it) found.push_back(it->second);
  }
  found.erase(found.begin());
  return found;
}

// Says which case ran too long, ends what the program started and the program.
[[noreturn]] void endStuckCase(const std::string& name, std::chrono::seconds limit) {
  const std::string message = "\n[ TIME OUT ] " + name + " ran longer than " + std::to_string(limit.count()) +
                              " s, the limit of a case in this build: it is stuck. The program ends here, with the "
                              "processes it started; the cases after it did not run.\n";
  // Straight to the descriptor: the stuck case may hold the stream's lock.
  for (std::size_t written = 0; written < message.size();) {
    const ssize_t result = ::write(STDOUT_FILENO, message.data() + written, message.size() - written);
    if (result <= 0) break;
    written += static_cast<std::size_t>(result);
  }
  for (const pid_t pid : descendants()) ::kill(pid, SIGKILL);
  ::_exit(1);
}

}  // namespace

CaseTimeLimit::CaseTimeLimit(std::chrono::seconds limit) : limit_(limit), watcher_([this] { watch(); }) {
  // Named before any case ends: the check for threads a case leaves running passes over it.
  ::pthread_setname_np(watcher_.native_handle(), kThreadName);
}

CaseTimeLimit::~CaseTimeLimit() {
  stop();
}

void CaseTimeLimit::OnTestStart(const ::testing::TestInfo& info) {
  const std::lock_guard<std::mutex> lock(mutex_);
  running_ = std::string(info.test_suite_name()) + "." + info.name();
  deadline_ = std::chrono::steady_clock::now() + limit_;
  changed_.notify_one();
}

void CaseTimeLimit::OnTestEnd(const ::testing::TestInfo&) {
  const std::lock_guard<std::mutex> lock(mutex_);
  running_.clear();
  changed_.notify_one();
}

void CaseTimeLimit::OnTestProgramEnd(const ::testing::UnitTest&) {
  stop();
}

void CaseTimeLimit::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (running_.empty()) {
      changed_.wait(lock);
    } else if (std::chrono::steady_clock::now() >= deadline_) {
      endStuckCase(running_, limit_);
    } else {
      changed_.wait_until(lock, deadline_);
    }
  }
}

void CaseTimeLimit::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_one();
  }
  if (watcher_.joinable()) watcher_.join();
}

std::chrono::seconds caseTimeLimit() {
  if (const char* setting = std::getenv("CORVALYNTH_TEST_CASE_SECONDS"); setting && *setting) {
    return std::chrono::seconds(std::strtol(setting, nullptr, 10));
  }
#ifdef CORVALYNTH_TEST_CASE_SECONDS
  return std::chrono::seconds(CORVALYNTH_TEST_CASE_SECONDS);
#else
  return std::chrono::seconds(0);
#endif
}

std::chrono::milliseconds eventWaitLimit() {
  // Without a case limit (the environment turned it off) a wait still ends:
  // an hour is past any case's limit.
  const std::chrono::seconds limit = caseTimeLimit();
  return limit.count() > 0 ? std::chrono::milliseconds(limit) : std::chrono::milliseconds(std::chrono::hours(1));
}

long eventWaitLimitSeconds() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(eventWaitLimit()).count());
}

}  // namespace corvalynth::test
