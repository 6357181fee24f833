/*
 * Removes one format's installed bundle of a plug-in through commands that a CommandClient runs,
 * with no download. The constructor works out the bundle path once. runStep sends a fixed sequence
 * of delete and move commands in order and stops at the first one that fails, returning that
 * command's state. removalError builds the message that each failure carries, and actionText gives
 * the label shown while the task runs.
 */
#include "repository/PluginUninstallationTask.h"

#include "foundation/files/FileSystem.h"
#include "foundation/logging/ErrorHandler.h"
#include "privileged/CommandTask.h"

namespace corvalynth {

// bundlePath_ is built from format_ and fileName_, which works because the class declares both
// before it; moving bundlePath_ above them would make it read members that are not yet
// initialised.
PluginUninstallationTask::PluginUninstallationTask(boost::shared_ptr<CommandClient> commandClient, std::wstring id,
                                                   std::wstring displayName, std::wstring fileName,
                                                   PluginFormat format)
    : id_(std::move(id)),
      displayName_(std::move(displayName)),
      fileName_(std::move(fileName)),
      format_(std::move(format)),
      bundlePath_(installedBundlePath(format_, fileName_)),
      commandClient_(std::move(commandClient)) {}

TaskState PluginUninstallationTask::runStep() {
  CommandClient& client = *commandClient_;
  const std::string removing = bundleSiblingPath(format_, fileName_, L".removing");
  // A command counts as failed when it did not finish or when it reported an error. Only a
  // reported error is stored, wrapped by removalError, so a command that merely stopped passes its
  // state on without setting one.
  const auto failed = [&](const CommandTask& command) {
    if (!command.error().empty()) setError(removalError(displayName_, command.error()));
    return command.state() != TaskState::done || !command.error().empty();
  };
  // What an interrupted removal left, then the bundle aside whole by one
  // rename before anything is deleted: a run stopped meanwhile leaves the
  // bundle whole or gone, never half.
  const auto clear = runCommand(CommandTask::deletePath(client, removing));
  if (failed(*clear)) return clear->state();
  // A bundle already gone skips the move, so a second run after a finished removal still reaches
  // done.
  if (!isMissing(bundlePath_)) {
    const auto aside = runCommand(CommandTask::movePath(client, bundlePath_, removing));
    if (failed(*aside)) return aside->state();
  }
  // The moved bundle, then what an interrupted installation left beside it.
  for (const std::string& path : {removing, bundleSiblingPath(format_, fileName_, L".replaced"),
                                  bundleSiblingPath(format_, fileName_, L".installing")}) {
    const auto remove = runCommand(CommandTask::deletePath(client, path));
    if (failed(*remove)) return remove->state();
  }
  return TaskState::done;
}

Error PluginUninstallationTask::removalError(const std::wstring& displayName, const Error& cause) {
  return errorWithCause(L"Could not remove " + displayName +
                            L".\nIf any programs are currently open that may be using any plugins, please close them "
                            L"and try again.",
                        cause);
}

std::wstring PluginUninstallationTask::actionText() const {
  return L"Uninstalling " + displayName_ + L"...";
}

}  // namespace corvalynth
