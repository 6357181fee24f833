#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "repository/Configuration.h"
#include "repository/PluginTask.h"

namespace corvalynth {

class CommandClient;

// Removes a plug-in's installed bundle of one format. Fetches nothing.
class PluginUninstallationTask : public PluginTask {
 public:
  // `fileName` must be a plain file name (UnsafeIndexName otherwise).
  PluginUninstallationTask(boost::shared_ptr<CommandClient> commandClient, std::wstring id, std::wstring displayName,
                           std::wstring fileName, PluginFormat format);

  // The bundle moved aside to ".removing" by one rename, then deleted; a
  // bundle that is not there counts as removed.
  TaskState runStep() override;
  float progress() const override { return 0.0f; }
  std::wstring actionText() const override;
  std::wstring missingText() const override { return {}; }

  const std::wstring& id() const { return id_; }
  const PluginFormat& format() const { return format_; }
  const std::string& bundlePath() const { return bundlePath_; }

  // "Could not remove " + displayName + "." and a second line asking to
  // close programs that may use plug-ins, with a copy of `cause`.
  static Error removalError(const std::wstring& displayName, const Error& cause);

 private:
  const std::wstring id_;
  const std::wstring displayName_;
  const std::wstring fileName_;
  const PluginFormat format_;
  const std::string bundlePath_;
  const boost::shared_ptr<CommandClient> commandClient_;
};

}  // namespace corvalynth
