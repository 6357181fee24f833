#include "repository/PluginReloadTask.h"

#include <atomic>
#include <boost/filesystem/exception.hpp>
#include <boost/property_tree/ptree.hpp>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/logging/Logging.h"
#include "repository/ReleaseIndex.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/DataLoader.h"

namespace corvalynth {

namespace {

constexpr std::size_t kFindingThreads = 4;
constexpr std::size_t kPluginsPerFindingThread = 32;

// The plug-in list is only a copy for other programs: a data folder that
// cannot take it (a full disk, say) must not stop the run, least of all an
// uninstall, which frees space.
void savePluginList(const boost::property_tree::ptree& plugins) {
  try {
    writePluginList(plugins);
  } catch (const boost::filesystem::filesystem_error& e) {
    logWarning(L"Could not save the plugin list " + utf8ToWide(cachedIndexPath()) + L": " +
               utf8ToWide(e.code().message()));
  }
}

}  // namespace

PluginReloadTask::PluginReloadTask(boost::shared_ptr<DataLoader> dataLoader,
                                   boost::shared_ptr<Configuration> configuration, std::wstring sessionId)
    : dataLoader_(std::move(dataLoader)), configuration_(std::move(configuration)), sessionId_(std::move(sessionId)) {}

PluginReloadTask::~PluginReloadTask() = default;

TaskState PluginReloadTask::run() {
  if (!fileFuture_) {
    fileFuture_ = dataLoader_->loadFile(L"files/releases/index.json", L"index.json", true, false,
                                        smallRequestLimits(static_cast<std::int64_t>(kMaxReleaseIndexSize)));
  }

  const TaskState futureState = fileFuture_->state();
  if (futureState == TaskState::failed || futureState == TaskState::cancelled) {
    setError(fileFuture_->error());
    logWarning(error().toText());
    return TaskState::failed;
  }
  if (futureState != TaskState::done) return TaskState::running;

  usedLocalCopy_ = fileFuture_->downloadState() != TaskState::done;
  checkReleaseIndexSize(fileFuture_->size());  // before the file is read into memory
  const auto chosenPlugins = parseReleaseIndex(fileFuture_->data(), configuration_, plugins_, releases_);
  if (releases_.empty()) {
    setError(Error(L"Could not load release information."));
    logWarning(error().toText());
    return TaskState::failed;
  }
  fileFuture_.reset();
  if (chosenPlugins) savePluginList(*chosenPlugins);
  // Each plug-in's bundles are looked for on a few threads (a few files per
  // plug-in, hundreds of plug-ins); the results are taken here, in order.
  std::vector<Plugin::Installed> installed(plugins_.size());
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failureMutex;
  const auto find = [&] {
    for (std::size_t i = next++; i < plugins_.size(); i = next++) {
      try {
        installed[i] = plugins_[i]->findInstalled();
      } catch (...) {
        const std::lock_guard lock(failureMutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < kFindingThreads && i * kPluginsPerFindingThread < plugins_.size(); ++i) {
    try {
      helpers.emplace_back(find);
    } catch (const std::system_error&) {
      break;  // the rest is found here
    }
  }
  find();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
  for (std::size_t i = 0; i < plugins_.size(); ++i) plugins_[i]->takeInstalled(std::move(installed[i]));
  return TaskState::done;
}

}  // namespace corvalynth
