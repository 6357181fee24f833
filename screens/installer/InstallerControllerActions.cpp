// The controller's actions on an accepted configuration and a repair.
#include <boost/filesystem/path.hpp>

#include "foundation/logging/ErrorHandler.h"
#include "repository/Configuration.h"
#include "repository/Plugin.h"
#include "repository/PluginRepository.h"
#include "screens/installer/InstallerController.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth::ui {

namespace {

// Whether a change of the formats asks for the installed plug-ins to be
// reinstalled: a folder or an enabled flag differs from the format of the
// same type before.
bool formatsChanged(const Configuration& before, const Configuration& after) {
  for (const PluginFormat& format : after.formats) {
    const PluginFormat* old = before.findFormat(format.type);
    if (!old) continue;
    if (boost::filesystem::path(old->folder) != boost::filesystem::path(format.folder) ||
        old->enabled != format.enabled) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool InstallerController::writeConfigurationFile(const Configuration& newConfiguration) {
  try {
    saveConfigurationFile(newConfiguration, *context.commandClient, configurationPath);
    return true;
  } catch (const std::exception& e) {
    Error error(Error::Fields{{L"Message", L"Unable to save the configuration"},
                              {L"path", utf8ToWide(configurationPath)}});
    error.cause = std::make_unique<Error>(Error(utf8ToWide(e.what())));
    context.errorHandler->report(Severity::Recoverable, error);
    return false;
  }
}

void InstallerController::saveConfiguration(Configuration newConfiguration) {
  // The file first: when it cannot be written, nothing else changes.
  if (!writeConfigurationFile(newConfiguration)) return;
  *context.configuration = newConfiguration;
}

void InstallerController::onConfigurationChanged(Configuration newConfiguration) {
  const Configuration before = *context.configuration;
  // Installed plug-ins move with the formats, the core among them; content
  // banks stay where they are.
  std::vector<boost::shared_ptr<Plugin>> affected;
  for (const boost::shared_ptr<Plugin>& plugin : context.repository->plugins()) {
    if (plugin->isInstalled() && !plugin->hasFormat(L"bank")) affected.push_back(plugin);
  }
  const PackedVersion coreVersion = context.repository->installedCoreVersion();
  const bool reinstall = formatsChanged(before, newConfiguration) && !affected.empty() && coreVersion != 0;
  // Nothing changes when the plug-ins could not be installed where they go.
  if (reinstall && installFoldersRefused(newConfiguration, affected)) return;

  if (!writeConfigurationFile(newConfiguration)) return;
  // The uninstall tasks take the formats and folders of before the change.
  if (reinstall) {
    for (const boost::shared_ptr<Plugin>& plugin : affected) plugin->uninstall(context.executor, context.commandClient);
  }
  *context.configuration = newConfiguration;
  checkInstallation();
  if (reinstall) {
    for (const boost::shared_ptr<Plugin>& plugin : affected) {
      plugin->install(coreVersion, context.executor, context.repository, context.commandClient, context.dataLoader,
                      context.errorHandler);
    }
    setMode(modes::working);
  }
}

void InstallerController::reinstallPlugins(const std::set<boost::shared_ptr<Plugin>>& plugins) {
  if (installFoldersRefused(*context.configuration, {plugins.begin(), plugins.end()})) return;
  checkInstallation();
  const PackedVersion coreVersion = context.repository->installedCoreVersion();
  for (const boost::shared_ptr<Plugin>& plugin : plugins) {
    plugin->install(coreVersion, context.executor, context.repository, context.commandClient, context.dataLoader,
                    context.errorHandler);
  }
  setMode(modes::working);
}

}  // namespace corvalynth::ui
