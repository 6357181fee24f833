#include "foundation/files/FileWatcher.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/loop/Timer.h"

namespace corvalynth {

namespace {

constexpr std::int32_t kPollIntervalMs = 500;

struct Addition {
  FileWatcher* watcher;
  boost::filesystem::path path;
  std::int64_t writeTime;
};

struct WatchedPath {
  std::int64_t lastWriteTime;
  std::vector<FileWatcher*> watchers;  // null: unwatched, dropped by the next poll
};

struct Registry {
  // Recursive: a handler run by the poll may watch or unwatch.
  std::recursive_mutex mutex;
  std::vector<Addition> additions;
  std::map<boost::filesystem::path, WatchedPath> watched;
  Timer pollTimer;
  boost::shared_ptr<int> pollToken;
};

// Lives to the very end of the process, after every watcher.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

// 0 for a file that cannot be queried.
std::int64_t writeTimeOf(const boost::filesystem::path& path) {
  boost::system::error_code error;
  const std::time_t time = boost::filesystem::last_write_time(path, error);
  return error || time <= 0 ? 0 : static_cast<std::int64_t>(time);
}

}  // namespace

FileWatcher::FileWatcher() : changed(changedHolder_.slot()) {}

FileWatcher::~FileWatcher() {
  unwatch();
}

void FileWatcher::watch(const boost::filesystem::path& path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  unwatch();
  r.additions.push_back({this, path, writeTimeOf(path)});
}

void FileWatcher::unwatch() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [path, entry] : r.watched) {
    for (FileWatcher*& watcher : entry.watchers) {
      if (watcher == this) {
        watcher = nullptr;
        return;
      }
    }
  }
  std::erase_if(r.additions, [this](const Addition& a) { return a.watcher == this; });
}

void FileWatcher::startPolling() {
  Registry& r = registry();
  r.pollTimer.start(kPollIntervalMs, true);
  r.pollToken = boost::make_shared<int>(0);
  r.pollTimer.fired.then(r.pollToken, &detail::pollFileWatchers);
}

void FileWatcher::stopPolling() {
  Registry& r = registry();
  r.pollTimer.stop();
  if (r.pollToken) r.pollTimer.fired.disconnect(r.pollToken);
  r.pollToken.reset();
}

namespace detail {

void pollFileWatchers() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const Addition& addition : r.additions) {
    auto [at, created] = r.watched.try_emplace(addition.path, WatchedPath{addition.writeTime, {}});
    at->second.watchers.push_back(addition.watcher);
  }
  r.additions.clear();

  // Handlers only null slots and add to `additions`, so the map and the
  // lists keep their shape while they run.
  for (auto& [path, entry] : r.watched) {
    const std::int64_t time = writeTimeOf(path);
    if (time != entry.lastWriteTime) {
      entry.lastWriteTime = time;
      for (std::size_t i = 0; i < entry.watchers.size(); ++i) {
        if (FileWatcher* watcher = entry.watchers[i]) watcher->changedHolder_.emit(path);
      }
    }
    std::erase(entry.watchers, nullptr);
  }
  std::erase_if(r.watched, [](const auto& item) { return item.second.watchers.empty(); });
}

}  // namespace detail

}  // namespace corvalynth
