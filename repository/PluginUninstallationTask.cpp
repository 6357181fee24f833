#include "repository/PluginUninstallationTask.h"

#include "foundation/ErrorHandler.h"
#include "privileged/CommandTask.h"

namespace corvalynth {

PluginUninstallationTask::PluginUninstallationTask(boost::shared_ptr<CommandClient> commandClient, std::wstring id,
                                                   std::wstring displayName, std::wstring fileName,
                                                   PluginFormat format)
    : id_(std::move(id)),
      displayName_(std::move(displayName)),
      fileName_(std::move(fileName)),
      format_(std::move(format)),
      bundlePath_(installedBundlePath(format_, fileName_)),
      commandClient_(std::move(commandClient)) {}

TaskState PluginUninstallationTask::run() {
  // The bundle, then what an interrupted installation left beside it.
  for (const std::string& path : {bundlePath_, bundleSiblingPath(format_, fileName_, L".replaced"),
                                  bundleSiblingPath(format_, fileName_, L".installing")}) {
    const auto remove = runCommand(CommandTask::deletePath(*commandClient_, path));
    if (!remove->error().empty()) setError(removalError(displayName_, remove->error()));
    if (remove->state() != TaskState::done || !remove->error().empty()) return remove->state();
  }
  return TaskState::done;
}

Error PluginUninstallationTask::removalError(const std::wstring& displayName, const Error& cause) {
  return errorWithCause(L"Could not remove " + displayName +
                            L".\nIf any programs are currently open that may be using any plugins, please close them "
                            L"and try again.",
                        cause);
}

std::wstring PluginUninstallationTask::statusText() const {
  return L"Uninstalling " + displayName_ + L"...";
}

}  // namespace corvalynth
