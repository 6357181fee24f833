#include "screens/diagnostics/UsageTester.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/Paths.h"
#include "foundation/tasks/Task.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth::ui {

using SteadyTime = std::chrono::steady_clock::time_point;

// When the last scan began. Only the tester's one worker reads and writes it,
// one test after the other.
struct ScanSchedule {
  SteadyTime lastScan{};
};

namespace {

constexpr std::size_t kMaxProcesses = 4096;

// One test: waits for its time, lists the processes, then holds its result
// until it may be published. The first test scans at once and holds its
// result for one pause; each later one scans two pauses after the previous
// scan began and publishes at once. Cancelling it (the queue stopping) ends a
// wait at once.
class UsageTestTask : public Task {
 public:
  UsageTestTask(ProcessLister lister, std::shared_ptr<ScanSchedule> schedule, std::chrono::milliseconds pause)
      : lister_(std::move(lister)), schedule_(std::move(schedule)), pause_(pause) {}

  void cancel() override {
    Task::cancel();
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  }

  TaskState run() override {
    const bool first = schedule_->lastScan == SteadyTime{};
    if (first || waitUntil(schedule_->lastScan + 2 * pause_)) {
      schedule_->lastScan = std::chrono::steady_clock::now();
      programs = lister_(usageTestedFile());
      if (first) waitUntil(schedule_->lastScan + pause_);
    }
    return TaskState::done;
  }

  std::vector<std::wstring> programs;

 private:
  // False when cancelled.
  bool waitUntil(SteadyTime time) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_until(lock, time, [this] { return isCancelled(); });
  }

  const ProcessLister lister_;
  const std::shared_ptr<ScanSchedule> schedule_;
  const std::chrono::milliseconds pause_;
  std::mutex mutex_;
  std::condition_variable wake_;
};

std::vector<int> processIds() {
  std::vector<int> ids;
  if (const FolderListing folder(::opendir("/proc")); folder) {
    while (const dirent* entry = ::readdir(folder.get())) {
      char* end = nullptr;
      const long id = std::strtol(entry->d_name, &end, 10);
      if (end != entry->d_name && *end == '\0' && id > 0) ids.push_back(static_cast<int>(id));
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool hasOpen(int pid, const struct stat& file) {
  const std::string fdFolder = "/proc/" + std::to_string(pid) + "/fd";
  const FolderListing folder(::opendir(fdFolder.c_str()));
  if (!folder) return false;
  while (const dirent* entry = ::readdir(folder.get())) {
    if (entry->d_name[0] == '.') continue;
    struct stat target {};
    if (::stat((fdFolder + "/" + entry->d_name).c_str(), &target) == 0 && target.st_dev == file.st_dev &&
        target.st_ino == file.st_ino) {
      return true;
    }
  }
  return false;
}

// A mapping line: "address perms offset dev inode path".
bool hasMapped(int pid, const struct stat& file) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string address, permissions, offset, device;
    unsigned long long inode = 0;
    if (!(fields >> address >> permissions >> offset >> device >> inode) || inode != file.st_ino) continue;
    const std::size_t colon = device.find(':');
    if (colon == std::string::npos) continue;
    const unsigned long major = std::strtoul(device.substr(0, colon).c_str(), nullptr, 16);
    const unsigned long minor = std::strtoul(device.substr(colon + 1).c_str(), nullptr, 16);
    if (major == ::major(file.st_dev) && minor == ::minor(file.st_dev)) return true;
  }
  return false;
}

std::wstring processName(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  std::wstring wide = utf8ToWide(name);
  return wide.empty() ? L"<unknown>" : wide;
}

}  // namespace

UsageTester::UsageTester(ProcessLister lister, std::chrono::milliseconds pause)
    : lister_(lister ? std::move(lister) : ProcessLister(findProcessesUsing)),
      pause_(pause),
      schedule_(std::make_shared<ScanSchedule>()),
      queue(false, 1000) {
  // One worker for every test, with the next test always queued behind the
  // running one: the worker goes from publishing one result straight to
  // waiting for the next scan, and wakes up only to scan.
  queue.start();
  startTest();
  startTest();
}

UsageTester::~UsageTester() = default;

void UsageTester::startTest() {
  auto task = boost::make_shared<UsageTestTask>(lister_, schedule_, pause_);
  task->finished.then(getToken(), this, &UsageTester::onTestFinished);
  queue.enqueue(task);
}

void UsageTester::onTestFinished(Task& task) {
  programs = static_cast<UsageTestTask&>(task).programs;
  programsChanged.emit(programs);
  startTest();
}

std::string usageTestedFile() {
  return joinPath(paths().dataFolder, "Driftcell.core/Contents/MacOS/Driftcell");
}

std::vector<std::wstring> findProcessesUsing(const std::string& path) {
  std::vector<std::wstring> names;
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return names;
  for (const int pid : processIds()) {
    if (names.size() == kMaxProcesses) break;
    if (hasOpen(pid, file) || hasMapped(pid, file)) names.push_back(processName(pid));
  }
  return names;
}

}  // namespace corvalynth::ui
