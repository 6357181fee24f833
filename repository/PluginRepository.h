#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>
#include <string>

#include "foundation/logging/ErrorHandler.h"
#include "repository/Configuration.h"
#include "repository/PluginReloadTask.h"
#include "repository/ReleaseIndex.h"
#include "sdk/src/common/util/EventSlot.h"
#include "sdk/src/common/util/error/Error.h"
#include "sdk/src/common/util/error/ValueOrError.h"

namespace corvalynth {

class DataLoader;
class Session;
class TaskExecutor;

// The program's view of the release index: its plug-ins and releases, loaded
// once per run by a reload task, and the installed version of the "core"
// plug-in. Used on one thread (where the reload task's finished event fires).
class PluginRepository : public EventTokenProvider {
 public:
  PluginRepository(boost::shared_ptr<DataLoader> dataLoader, boost::shared_ptr<Configuration> configuration,
                   boost::shared_ptr<Session> session, boost::shared_ptr<TaskExecutor> executor,
                   boost::shared_ptr<ErrorHandler> errorHandler);
  PluginRepository(const PluginRepository&) = delete;
  PluginRepository& operator=(const PluginRepository&) = delete;
  ~PluginRepository();

  // The held reload task, or a new one submitted to the executor. A
  // successful reload is kept, so later calls load nothing.
  boost::shared_ptr<PluginReloadTask> reload();

  boost::shared_ptr<Plugin> findPlugin(const std::wstring& id) const;
  // The core plug-in ("core"), or empty when the index has none.
  boost::shared_ptr<Plugin> corePlugin() const;
  // The release with the version, or the error "Unable to find release in
  // PluginRepository" with the field "version".
  ValueOrError<std::reference_wrapper<const Release>> findRelease(PackedVersion version) const;
  // The newest release that is not a preview; throws "No releases found".
  const Release& latestRelease() const;
  PackedVersion installedCoreVersion() const { return installedCoreVersion_; }

  const PluginList& plugins() const { return plugins_; }
  const ReleaseList& releases() const { return releases_; }
  // The formats and folders its plug-ins install into.
  const Configuration& configuration() const { return *configuration_; }
  bool indexFromLocalCopy() const { return indexFromLocalCopy_; }

  EventSlot<PluginRepository&> changed;

 private:
  void onReloadFinished();
  void onCorePluginChanged(Plugin& core);

  boost::shared_ptr<DataLoader> dataLoader_;
  boost::shared_ptr<Configuration> configuration_;
  boost::shared_ptr<Session> session_;  // its id goes to each reload task
  boost::shared_ptr<TaskExecutor> executor_;
  boost::shared_ptr<ErrorHandler> errorHandler_;
  PluginList plugins_;
  boost::shared_ptr<PluginReloadTask> reloadTask_;
  ReleaseList releases_;
  bool indexFromLocalCopy_ = false;
  PackedVersion installedCoreVersion_ = 0;
};

}  // namespace corvalynth
