#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <set>
#include <string>
#include <vector>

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

class ButtonBar;
class GridContainer;
class Label;
class PluginItem;
class Scroller;
class InstallerController;
class TextButton;
class UsageTestContainer;
class UsageTester;

// The installer's home screen: the maker's plug-ins as tiles in the sections
// "Premium Plugins", "Essentials" and "Content Banks" inside a vertical
// scroll area, the warning about programs holding the maker's files, and a
// button bar. It serves the idle list, the install and uninstall selections
// and the working mode, and collapses in every other mode. It owns the
// selection, turns its primary button into install or uninstall tasks, and
// returns the controller to the idle list when the last task has finished.
class MainScreen : public UIComponent {
 public:
  MainScreen(const boost::shared_ptr<InstallerController>& installerController,
             boost::shared_ptr<CommandClient> commandClient,
             boost::shared_ptr<Configuration> configuration, boost::shared_ptr<PluginRepository> repository,
             boost::shared_ptr<TaskExecutor> executor, boost::shared_ptr<DataLoader> dataLoader,
             boost::shared_ptr<UsageTester> usageTester, boost::shared_ptr<ErrorHandler> errorHandler);
  ~MainScreen() override;

  // Recomputes the tiles, widgets and texts for the controller's mode, and
  // ends the working mode once no task is left.
  void refresh();
  // Selects every tile that can be picked in the current mode.
  void selectAll();
  void clearSelection();
  // While tasks run: the oldest unfinished task's status beside the spinner.
  void animationFrame() override;

  // --- parts that tests and the controller read ---
  const std::set<boost::shared_ptr<Plugin>>& getSelection() const { return selection; }
  const std::vector<boost::shared_ptr<PluginItem>>& getItems() const { return items; }
  // The tile of a plug-in, or empty.
  boost::shared_ptr<PluginItem> findItem(const Plugin& plugin) const;
  const boost::shared_ptr<GridContainer>& getPremiumGrid() const { return premiumGrid; }
  const boost::shared_ptr<GridContainer>& getEssentialsGrid() const { return essentialsGrid; }
  const boost::shared_ptr<GridContainer>& getBanksGrid() const { return banksGrid; }
  const boost::shared_ptr<UsageTestContainer>& getUsageWarning() const { return usageWarning; }
  const boost::shared_ptr<ButtonBar>& getButtonBar() const { return buttonBar; }
  const boost::shared_ptr<TextButton>& getCancelButton() const { return cancelButton; }
  const boost::shared_ptr<TextButton>& getInstallButton() const { return installButton; }
  const boost::shared_ptr<Label>& getSelectLinks() const { return selectLinks; }

 private:
  void buildTree();
  void addItem(const boost::shared_ptr<Plugin>& plugin);
  void removeItem(const boost::shared_ptr<Plugin>& plugin);
  void onRepositoryChanged();
  void onItemClicked(PluginItem& item);
  void onLinkClicked(Label& label, const std::wstring& link);
  void onInstallClicked();
  void onCancelClicked();
  // The end of the work: the text in the bar with the one button "Sweet!".
  void showMessage(const std::wstring& text);
  // Brightness, selectability and the tile flags for mode `mode`.
  void refreshItem(PluginItem& item, InstallerMode mode);
  // The widgets of the screen for mode `mode`.
  void refreshWidgets(InstallerMode mode);

  boost::weak_ptr<InstallerController> installerController;
  boost::shared_ptr<CommandClient> commandClient;
  boost::shared_ptr<Configuration> configuration;
  boost::shared_ptr<PluginRepository> repository;
  boost::shared_ptr<TaskExecutor> executor;
  boost::shared_ptr<DataLoader> dataLoader;
  boost::shared_ptr<UsageTester> usageTester;
  boost::shared_ptr<ErrorHandler> errorHandler;
  boost::shared_ptr<GridContainer> premiumGrid;
  boost::shared_ptr<GridContainer> essentialsGrid;
  boost::shared_ptr<GridContainer> banksGrid;
  boost::shared_ptr<Scroller> scroller;
  std::vector<boost::shared_ptr<PluginItem>> items;
  // Ordered by the plug-in objects' identity, not by name.
  std::set<boost::shared_ptr<Plugin>> selection;
  boost::shared_ptr<UsageTestContainer> usageWarning;
  boost::shared_ptr<ButtonBar> buttonBar;
  boost::shared_ptr<TextButton> cancelButton;
  boost::shared_ptr<TextButton> installButton;
  boost::shared_ptr<Label> selectLinks;
};

}  // namespace corvalynth::ui
