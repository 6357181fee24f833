/*
 * Keeps the release index's plug-ins and releases as loaded by one PluginReloadTask. reload
 * submits that task once. onReloadFinished copies its results and moves the subscription to the
 * core plug-in's changed event, which keeps installedCoreVersion_ current. A failed reload drops
 * the task so that a later call tries again.
 */
#include "repository/PluginRepository.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "foundation/tasks/TaskExecutor.h"
#include "server/Session.h"

namespace corvalynth {

namespace {
const std::wstring kCoreId = L"core";
}  // namespace

PluginRepository::PluginRepository(boost::shared_ptr<DataLoader> dataLoader,
                                   boost::shared_ptr<Configuration> configuration, boost::shared_ptr<Session> session,
                                   boost::shared_ptr<TaskExecutor> executor,
                                   boost::shared_ptr<ErrorHandler> errorHandler)
    : dataLoader_(std::move(dataLoader)), configuration_(std::move(configuration)), session_(std::move(session)),
      executor_(std::move(executor)), errorHandler_(std::move(errorHandler)) {}

PluginRepository::~PluginRepository() {
  // Both connections use this object's token, so neither event can call back into a destroyed
  // repository.
  if (auto core = corePlugin()) core->changed.disconnect(getToken());
  if (reloadTask_) reloadTask_->finished.disconnect(getToken());
}

boost::shared_ptr<PluginReloadTask> PluginRepository::reload() {
  // A task still running is shared too, so overlapping calls start only one load.
  if (reloadTask_) return reloadTask_;
  // A local reference keeps the task alive while a failed end releases the member.
  auto task = boost::make_shared<PluginReloadTask>(dataLoader_, configuration_, session_->id());
  reloadTask_ = task;
  task->finished.then(getToken(), this, &PluginRepository::onReloadFinished);
  executor_->submit(task);
  return task;
}

void PluginRepository::onReloadFinished() {
  // The error is built before the reset because it reads the task; the reset lets the next reload
  // start a new task.
  if (reloadTask_->state() != TaskState::done) {
    const Error error = errorWithCause(L"Could not load plugin information.", reloadTask_->error());
    reloadTask_.reset();
    errorHandler_->report(Severity::Blocking, error);
    return;
  }
  // Unsubscribed before plugins_ is replaced, since the new list may hold a different core object.
  if (auto core = corePlugin()) core->changed.disconnect(getToken());
  indexFromLocalCopy_ = reloadTask_->usedLocalCopy();
  plugins_ = reloadTask_->plugins();
  releases_ = reloadTask_->releases();
  if (auto core = corePlugin()) {
    core->changed.then(getToken(), this, &PluginRepository::onCorePluginChanged);
    installedCoreVersion_ = core->installedVersion();
  } else {
    // No core plug-in in the index counts as version 0.
    installedCoreVersion_ = 0;
  }
  changed.emit(*this);
}

void PluginRepository::onCorePluginChanged(Plugin& core) {
  installedCoreVersion_ = core.installedVersion();
}

// A linear search returning the first plug-in with the id, or an empty pointer.
boost::shared_ptr<Plugin> PluginRepository::findPlugin(const std::wstring& id) const {
  for (const auto& plugin : plugins_) {
    if (plugin->id() == id) return plugin;
  }
  return {};
}

boost::shared_ptr<Plugin> PluginRepository::corePlugin() const {
  return findPlugin(kCoreId);
}

ValueOrError<std::reference_wrapper<const Release>> PluginRepository::findRelease(PackedVersion version) const {
  for (const Release& release : releases_) {
    if (release.version == version) return std::cref(release);
  }
  return Error(L"Unable to find release in PluginRepository", {{L"version", std::to_wstring(version)}});
}

// The first non-preview release in the list's order; only that order makes it the newest.
const Release& PluginRepository::latestRelease() const {
  for (const Release& release : releases_) {
    if (!release.preview) return release;
  }
  throw std::runtime_error("No releases found");
}

}  // namespace corvalynth
