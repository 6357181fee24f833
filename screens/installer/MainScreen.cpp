#include "screens/installer/MainScreen.h"

#include "repository/Plugin.h"
#include "repository/PluginRepository.h"
#include "screens/installer/Spraxel.h"

namespace corvalynth::ui {

MainScreen::MainScreen(const boost::shared_ptr<Spraxel>& controller_, boost::shared_ptr<CommandClient> commandClient_,
                       boost::shared_ptr<Configuration> configuration_, boost::shared_ptr<PluginRepository> repository_,
                       boost::shared_ptr<TaskExecutor> executor_, boost::shared_ptr<DataLoader> dataLoader_,
                       boost::shared_ptr<UsageTester> usageTester_, boost::shared_ptr<ErrorHandler> errorHandler_)
    : controller(controller_),
      commandClient(std::move(commandClient_)),
      configuration(std::move(configuration_)),
      repository(std::move(repository_)),
      executor(std::move(executor_)),
      dataLoader(std::move(dataLoader_)),
      usageTester(std::move(usageTester_)),
      errorHandler(std::move(errorHandler_)) {
  controller_->modeChanged.then(boost::shared_from_raw(this), this, &MainScreen::onModeChanged);
  onModeChanged(controller_->getMode());
}

MainScreen::~MainScreen() = default;

void MainScreen::selectAll() {
  for (const boost::shared_ptr<Plugin>& plugin : repository->plugins()) {
    if (plugin->isInstallable(*repository)) selection.insert(plugin);
  }
}

void MainScreen::clearSelection() {
  selection.clear();
}

void MainScreen::onModeChanged(InstallerMode newMode) {
  const bool listMode = newMode == modes::idle || newMode == modes::installSelection ||
                        newMode == modes::uninstallSelection || newMode == modes::working;
  setVisibility(listMode ? Visible : Collapsed);
}

}  // namespace corvalynth::ui
