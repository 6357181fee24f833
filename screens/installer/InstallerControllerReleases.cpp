// The controller's actions on a chosen release and on the core plug-in.
#include "foundation/logging/ErrorHandler.h"
#include "repository/InstallFolderCheck.h"
#include "repository/Plugin.h"
#include "repository/PluginRepository.h"
#include "screens/installer/InstallerController.h"

namespace corvalynth::ui {

// Queues the core plug-in's install at `version` through the same task path as the other plug-ins.
// Returns false, with nothing queued, only when the repository has no core plug-in, so
// installRelease stops before it queues any plug-in.
bool InstallerController::installCore(PackedVersion version) {
  const boost::shared_ptr<Plugin> core = context.repository->corePlugin();
  if (!core) return false;
  core->install(version, context.executor, context.repository, context.commandClient, context.dataLoader,
                context.errorHandler);
  return true;
}

// Queues the core's uninstall. Returns false, with nothing queued, when the repository has no core
// plug-in.
bool InstallerController::uninstallCore() {
  const boost::shared_ptr<Plugin> core = context.repository->corePlugin();
  if (!core) return false;
  core->uninstall(context.executor, context.commandClient);
  return true;
}

// Keeps each plug-in offered at `version` that is either installed already or not offered at the
// installed core's version. Example: an uninstalled plug-in offered at both the current core's
// version and the new release is skipped, while an installed one is reinstalled at the release.
std::vector<boost::shared_ptr<Plugin>> InstallerController::pluginsToInstallForRelease(PackedVersion version) const {
  const PackedVersion coreVersion = context.repository->installedCoreVersion();
  std::vector<boost::shared_ptr<Plugin>> result;
  for (const boost::shared_ptr<Plugin>& plugin : context.repository->plugins()) {
    if (!plugin->hasVersion(version)) continue;
    // A plug-in the installed core already offers is left for the user to pick.
    if (plugin->isInstalled() || !plugin->hasVersion(coreVersion)) result.push_back(plugin);
  }
  return result;
}

// Returns the installed plug-ins that have no build at `version`; installRelease queues their
// uninstall after the installs.
std::vector<boost::shared_ptr<Plugin>> InstallerController::pluginsMissingFromRelease(PackedVersion version) const {
  std::vector<boost::shared_ptr<Plugin>> result;
  for (const boost::shared_ptr<Plugin>& plugin : context.repository->plugins()) {
    if (plugin->isInstalled() && !plugin->hasVersion(version)) result.push_back(plugin);
  }
  return result;
}

// The order matters: the folder check covers everything before any task is queued, the core goes
// first, then the listed plug-ins, then the removals, and only then does the mode switch to
// working.
void InstallerController::installRelease(PackedVersion version) {
  // Both lists come from the installed states before any of these tasks
  // ran: a plug-in's state is detected again only once its tasks are done.
  const std::vector<boost::shared_ptr<Plugin>> toInstall = pluginsToInstallForRelease(version);
  const std::vector<boost::shared_ptr<Plugin>> toRemove = pluginsMissingFromRelease(version);
  std::vector<boost::shared_ptr<Plugin>> installing = toInstall;
  // The core is checked with the plug-ins even though it is installed separately, so a refused
  // core folder stops the whole release.
  if (const boost::shared_ptr<Plugin> core = context.repository->corePlugin()) installing.push_back(core);
  if (installFoldersRefused(*context.configuration, installing)) return;
  // Reached only after the folder check passed; without a core plug-in nothing is queued and the
  // mode stays as it was.
  if (!installCore(version)) return;
  for (const boost::shared_ptr<Plugin>& plugin : toInstall) {
    plugin->install(version, context.executor, context.repository, context.commandClient, context.dataLoader,
                    context.errorHandler);
  }
  for (const boost::shared_ptr<Plugin>& plugin : toRemove) plugin->uninstall(context.executor, context.commandClient);
  setMode(modes::working);
}

// Reports a refusal as a recoverable error and returns true so that callers abort before queuing
// anything. Returns false when checkInstallFolders finds no problem.
bool InstallerController::installFoldersRefused(const Configuration& configuration,
                                                const std::vector<boost::shared_ptr<Plugin>>& plugins) const {
  const std::optional<Error> refused = checkInstallFolders(configuration, plugins);
  if (refused) context.errorHandler->report(Severity::Recoverable, *refused);
  return refused.has_value();
}

}  // namespace corvalynth::ui
