#include "repository/PluginReloadTask.h"

#include <boost/property_tree/ptree.hpp>

#include "foundation/logging/Logging.h"
#include "server/DataLoader.h"

namespace corvalynth {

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
  if (chosenPlugins) writePluginList(*chosenPlugins);
  for (const auto& plugin : plugins_) plugin->detectInstalled();
  return TaskState::done;
}

}  // namespace corvalynth
