/*
 * Walks each installed plug-in in the repository and generates its install tasks for the installed
 * version. It collects the plug-ins whose tasks report a non-empty missing text, along with the
 * distinct texts.
 */
#include "screens/diagnostics/MissingFiles.h"

#include <variant>

#include "repository/Plugin.h"
#include "repository/PluginRepository.h"

namespace corvalynth::ui {

MissingFiles findMissingFiles(const boost::shared_ptr<PluginRepository>& repository,
                              const boost::shared_ptr<CommandClient>& commandClient,
                              const boost::shared_ptr<DataLoader>& dataLoader, bool firstOnly) {
  MissingFiles found;
  if (!repository) return found;
  for (const boost::shared_ptr<Plugin>& plugin : repository->plugins()) {
    if (!plugin->isInstalled()) continue;
    const auto tasks = plugin->generateInstallTasks(plugin->installedVersion(), repository, commandClient, dataLoader);
    // Any result other than a task list means the tasks could not be generated, so the plug-in is
    // skipped.
    if (!std::holds_alternative<PluginTaskList>(tasks)) continue;
    for (const auto& task : std::get<PluginTaskList>(tasks)) {
      std::wstring text = task->missingText();
      if (text.empty()) continue;
      // The set keeps a plug-in with several missing texts only once.
      found.plugins.insert(plugin);
      found.texts.insert(std::move(text));
      // With `firstOnly`, the result holds exactly one plug-in and one text.
      if (firstOnly) return found;
    }
  }
  return found;
}

}  // namespace corvalynth::ui
