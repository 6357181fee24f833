#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "foundation/tasks/InstallerTask.h"
#include "repository/Configuration.h"
#include "repository/ReleaseIndex.h"

namespace corvalynth {

class DataLoader;
class FileFuture;

// Loads the release index through the data loader, parses it, writes the
// plug-in list file and lets every plug-in detect its installation. Its
// results are read once it has ended done.
class PluginReloadTask : public InstallerTask {
 public:
  PluginReloadTask(boost::shared_ptr<DataLoader> dataLoader, boost::shared_ptr<Configuration> configuration,
                   std::wstring sessionId);
  ~PluginReloadTask() override;

  // Running while the index loads; parse and write failures throw.
  TaskState run() override;
  float progress() const override { return 0.0f; }
  std::wstring statusText() const override { return {}; }
  // The repository reports a failed reload as what it is to the program.
  bool submitterReportsFailure() const override { return true; }

  const ReleaseList& releases() const { return releases_; }
  const PluginList& plugins() const { return plugins_; }
  // True when the download failed and the cached copy of the index served.
  bool usedLocalCopy() const { return usedLocalCopy_; }
  const std::wstring& sessionId() const { return sessionId_; }

 private:
  boost::shared_ptr<DataLoader> dataLoader_;
  boost::shared_ptr<Configuration> configuration_;
  boost::shared_ptr<FileFuture> fileFuture_;
  ReleaseList releases_;
  PluginList plugins_;
  std::wstring sessionId_;
  bool usedLocalCopy_ = true;
};

}  // namespace corvalynth
