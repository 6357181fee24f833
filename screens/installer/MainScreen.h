#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <set>

#include "screens/installer/InstallerMode.h"
#include "ui/core/UIComponent.h"

namespace corvalynth {
class CommandClient;
class Configuration;
class DataLoader;
class ErrorHandler;
class Plugin;
class PluginRepository;
class TaskExecutor;
}  // namespace corvalynth

namespace corvalynth::ui {

class UsageTester;
class Spraxel;

// The main list of plug-ins below the top bar. It shows itself in the modes
// of the list (idle, the two selections, working) and collapses in every
// other mode, where a modal screen takes the content area.
class MainScreen : public UIComponent {
 public:
  MainScreen(const boost::shared_ptr<Spraxel>& controller, boost::shared_ptr<CommandClient> commandClient,
             boost::shared_ptr<Configuration> configuration, boost::shared_ptr<PluginRepository> repository,
             boost::shared_ptr<TaskExecutor> executor, boost::shared_ptr<DataLoader> dataLoader,
             boost::shared_ptr<UsageTester> usageTester, boost::shared_ptr<ErrorHandler> errorHandler);
  ~MainScreen() override;

  // Selects every plug-in that can be installed now.
  void selectAll();
  void clearSelection();
  const std::set<boost::shared_ptr<Plugin>>& getSelection() const { return selection; }

 private:
  void onModeChanged(InstallerMode newMode);

  boost::weak_ptr<Spraxel> controller;
  boost::shared_ptr<CommandClient> commandClient;
  boost::shared_ptr<Configuration> configuration;
  boost::shared_ptr<PluginRepository> repository;
  boost::shared_ptr<TaskExecutor> executor;
  boost::shared_ptr<DataLoader> dataLoader;
  boost::shared_ptr<UsageTester> usageTester;
  boost::shared_ptr<ErrorHandler> errorHandler;
  std::set<boost::shared_ptr<Plugin>> selection;
};

}  // namespace corvalynth::ui
