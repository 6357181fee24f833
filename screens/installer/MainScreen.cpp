/*
 * Shows the plug-ins as tiles in three grids sorted by name. In the controller's selection modes
 * the user picks tiles, and the pick becomes install or uninstall tasks. The tiles are rebuilt
 * whenever the repository changes. Every mode, plug-in or task change goes through refresh, which
 * sets each tile's selectability and brightness and the button bar. While tasks are queued,
 * animationFrame keeps asking for frames to show the first task's status; once the queue is empty
 * in working mode, refresh returns the controller to idle.
 */
#include "screens/installer/MainScreen.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "foundation/settings/TextLocale.h"
#include "foundation/tasks/InstallerTask.h"
#include "foundation/tasks/TaskExecutor.h"
#include "privileged/CommandClient.h"
#include "repository/Configuration.h"
#include "repository/Plugin.h"
#include "repository/PluginRepository.h"
#include "screens/diagnostics/UsageTestContainer.h"
#include "screens/installer/InstallerController.h"
#include "screens/installer/PluginItem.h"
#include "screens/installer/PluginSection.h"
#include "screens/installer/ScreenHelpers.h"
#include "ui/core/TextStylePresets.h"
#include "ui/widgets/ButtonBar.h"
#include "ui/widgets/GridContainer.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ListContainer.h"
#include "ui/widgets/Scrollbar.h"
#include "ui/widgets/Scroller.h"
#include "ui/widgets/TextButton.h"

namespace corvalynth::ui {

namespace {

// The format key of the core plug-in, which has no tile.
const wchar_t* const kCoreFormat = L"driftcell";

// The modes that show the plug-in list; refreshWidgets hides the whole screen in every other mode.
bool isListMode(InstallerMode mode) {
  return mode == modes::idle || mode == modes::installSelection || mode == modes::uninstallSelection ||
         mode == modes::working;
}

// Some enabled format of the configuration is one the plug-in lists.
bool hasEnabledFormat(const Plugin& plugin, const Configuration& configuration) {
  // Matches on the format's key. A plug-in whose formats are all disabled in the configuration is
  // never selectable for install.
  return std::any_of(configuration.formats.begin(), configuration.formats.end(), [&](const PluginFormat& format) {
    return format.enabled && plugin.hasFormat(format.key);
  });
}

boost::shared_ptr<PluginSection> makeSection(const std::wstring& title) {
  return boost::make_shared<PluginSection>(title, 20.0f);
}

}  // namespace

// The controller is held weakly: every later use locks it and does nothing once the controller is
// gone. The tree is built first so that onRepositoryChanged has grids to place tiles in. Each
// subscription is followed by a direct call, so the screen matches the current state without
// waiting for a first event.
MainScreen::MainScreen(const boost::shared_ptr<InstallerController>& installerController_,
                       boost::shared_ptr<CommandClient> commandClient_,
                       boost::shared_ptr<Configuration> configuration_, boost::shared_ptr<PluginRepository> repository_,
                       boost::shared_ptr<TaskExecutor> executor_, boost::shared_ptr<DataLoader> dataLoader_,
                       boost::shared_ptr<UsageTester> usageTester_, boost::shared_ptr<ErrorHandler> errorHandler_)
    : installerController(installerController_),
      commandClient(std::move(commandClient_)),
      configuration(std::move(configuration_)),
      repository(std::move(repository_)),
      executor(std::move(executor_)),
      dataLoader(std::move(dataLoader_)),
      usageTester(std::move(usageTester_)),
      errorHandler(std::move(errorHandler_)) {
  setBackgroundColor(0xFF222222);
  buildTree();
  // Connections are keyed by this owner, which removeItem passes to disconnect.
  const EventOwner self = boost::shared_from_raw(this);
  repository->changed.then(self, this, &MainScreen::onRepositoryChanged);
  onRepositoryChanged();
  installerController_->modeChanged.then(self, this, &MainScreen::refresh);
  refresh();
}

MainScreen::~MainScreen() = default;

// Stacks the scrolling sections, the usage warning and the button bar in one column. The select
// links and both buttons start hidden, and refreshWidgets shows them in the selection modes.
void MainScreen::buildTree() {
  const EventOwner self = boost::shared_from_raw(this);
  auto column = boost::make_shared<VListContainer>();
  column->anchorAll(0);

  scroller = boost::make_shared<Scroller>(Vertical);
  scroller->anchorAll(0);
  scroller->content->anchorLeftRight(0, 0);

  auto sectionsArea = boost::make_shared<UIComponent>();
  sectionsArea->setHorizontalSizing(SizingFill);

  selectLinks = boost::make_shared<Label>();
  selectLinks->setText(L"Select [c=selectAll|all] / [c=selectNone|none]");
  selectLinks->anchorTopRight(20, 10);
  selectLinks->setVisible(false, true);
  selectLinks->linkActivated.then(self, this, &MainScreen::onLinkClicked);
  sectionsArea->addChild(selectLinks);

  auto sectionsRow = boost::make_shared<HListContainer>();
  sectionsRow->setHorizontalSizing(SizingFill);
  sectionsRow->anchorAll(60, 50, 60, 30);
  sectionsRow->setSpacing(20);
  auto premium = makeSection(L"Premium Plugins");
  premium->setFixedWidth(350);
  premium->setItemWidth(350);
  auto essentials = makeSection(L"Essentials");
  essentials->setHorizontalSizing(SizingFill);
  auto banks = makeSection(L"Content Banks");
  banks->setHorizontalSizing(SizingFill);
  for (const auto& section : {premium, essentials, banks}) sectionsRow->addChild(section);
  // The grids are kept so that addItem can insert tiles without walking the tree.
  premiumGrid = premium->grid;
  essentialsGrid = essentials->grid;
  banksGrid = banks->grid;
  sectionsArea->addChild(sectionsRow);
  scroller->content->addChild(sectionsArea);
  VScrollbar::attachTo(scroller);

  usageWarning = boost::make_shared<UsageTestContainer>(usageTester);
  usageWarning->setHorizontalSizing(SizingFill);
  // Stays suppressed until a selection mode starts; refreshWidgets lifts it.
  usageWarning->setSuppressed(true);

  // ButtonBar brings the bar's colour, padding, spacing, text style and height.
  buttonBar = boost::make_shared<ButtonBar>();
  buttonBar->setHorizontalSizing(SizingFill);
  cancelButton = buttonBar->addButton(false);
  cancelButton->setText(L"Cancel");
  cancelButton->setVisible(false, true);
  cancelButton->clicked.then(self, this, &MainScreen::onCancelClicked);
  installButton = buttonBar->addButton(true);
  installButton->setText(L"Install");
  installButton->setVisible(false, true);
  installButton->clicked.then(self, this, &MainScreen::onInstallClicked);

  column->addChild(scroller);
  column->addChild(usageWarning);
  column->addChild(buttonBar);
  addChild(column);
}

// A linear search by plug-in identity (pointer), not by name. Returns null when the plug-in has no
// item.
boost::shared_ptr<PluginItem> MainScreen::findItem(const Plugin& plugin) const {
  for (const auto& item : items) {
    if (item->plugin.get() == &plugin) return item;
  }
  return {};
}

// Every plug-in gets an entry in `items`, the core included, but only non-core plug-ins are put
// into a grid. Because refresh skips items without a parent, the core's item is never refreshed.
void MainScreen::addItem(const boost::shared_ptr<Plugin>& plugin) {
  const EventOwner self = boost::shared_from_raw(this);
  auto item = boost::make_shared<PluginItem>(plugin, repository);
  item->setHorizontalSizing(SizingFill);
  item->clicked.then(self, this, &MainScreen::onItemClicked);
  items.push_back(item);

  // The core has no tile on the screen; its tile stays out of every grid.
  if (!plugin->hasFormat(kCoreFormat)) {
    // A product image wins over the bank format.
    GridContainer& grid = item->hasProductImage ? *premiumGrid : item->isBank ? *banksGrid : *essentialsGrid;
    const auto& tiles = grid.getChildren();
    // Lower bound by name: a new tile stands before tiles of an equal name.
    const auto before = [&](const boost::shared_ptr<UIComponent>& tile) {
      const auto& other = static_cast<const PluginItem&>(*tile);
      return localeCompare(other.plugin->displayName(), plugin->displayName()) < 0;
    };
    // An index in name order fills each grid from its end: one comparison.
    const auto place = !tiles.empty() && before(tiles.back())
                           ? tiles.end()
                           : std::partition_point(tiles.begin(), tiles.end(), before);
    // Example: with tiles A, C, E and a new name D, E is not before D, so partition_point gives
    // index 2. With a new name F, E is before F, so the tile goes to the end at index 3 after one
    // comparison.
    grid.insertChild(static_cast<int>(place - tiles.begin()), item);
  }

  // Any state or task change of one plug-in refreshes the whole screen.
  plugin->changed.then(self, this, &MainScreen::refresh);
  plugin->tasksChanged.then(self, this, &MainScreen::refresh);
}

// Disconnects the plug-in's signals even when it has no item, undoing everything addItem
// connected.
void MainScreen::removeItem(const boost::shared_ptr<Plugin>& plugin) {
  const EventOwner self = boost::shared_from_raw(this);
  if (const boost::shared_ptr<PluginItem> item = findItem(*plugin)) {
    item->clicked.disconnect(self);
    item->removeFromParent();
    std::erase(items, item);
  }
  plugin->changed.disconnect(self);
  plugin->tasksChanged.disconnect(self);
}

void MainScreen::onRepositoryChanged() {
  // Removes from the back because removeItem erases from `items`. Every connection is dropped
  // before re-adding, so no plug-in ends up connected twice.
  while (!items.empty()) {
    const boost::shared_ptr<Plugin> plugin = items.back()->plugin;
    removeItem(plugin);
  }
  // Re-adds in repository order; the grids place each tile by name, whatever this order is.
  for (const auto& plugin : repository->plugins()) addItem(plugin);
  refresh();
}

// brightness[0] applies to a selected tile and brightness[1] otherwise. In uninstall selection an
// installed tile is selectable, drawn at 0.35 when selected and 1 when not, while an uninstalled
// tile gets -0.35. In install selection a tile needs an enabled format and isInstallable. In other
// modes nothing is selectable and uninstalled tiles get 0.
void MainScreen::refreshItem(PluginItem& item, InstallerMode mode) {
  const Plugin& plugin = *item.plugin;
  const bool installed = plugin.isInstalled();
  bool selectable = false;
  float whenSelected = 1.0f;
  float otherwise = installed ? 1.0f : 0.0f;
  if (mode == modes::installSelection) {
    selectable = hasEnabledFormat(plugin, *configuration) && plugin.isInstallable(*repository);
    otherwise = installed ? 1.0f : 0.35f;
  } else if (mode == modes::uninstallSelection) {
    selectable = installed;
    whenSelected = 0.35f;
    otherwise = installed ? 1.0f : -0.35f;
  }
  item.setVisibility(Visible);
  item.setSelectable(selectable);
  writeProperty(item, item.brightness[0], whenSelected);
  writeProperty(item, item.brightness[1], otherwise);
}

// Example: in install selection with three plug-ins chosen, the button reads "Install", is enabled
// and the bar reads "3 plugins selected for installation."; with none chosen, the button is
// disabled.
void MainScreen::refreshWidgets(InstallerMode mode) {
  const bool choosing = mode == modes::installSelection || mode == modes::uninstallSelection;
  setVisible(isListMode(mode), true);
  selectLinks->setVisible(choosing, true);
  buttonBar->setVisible(choosing || mode == modes::working, true);
  installButton->setVisible(choosing, true);
  cancelButton->setVisible(choosing, true);
  usageWarning->setSuppressed(!choosing);
  if (mode == modes::working) return;  // the status text belongs to the running task
  if (!choosing) {
    buttonBar->setText(L"");
    return;
  }
  const bool install = mode == modes::installSelection;
  const std::size_t count = selection.size();
  installButton->setText(install ? L"Install" : L"Uninstall");
  installButton->setEnabled(count > 0);
  if (count == 0) {
    buttonBar->setText(install ? L"Select plugins to install." : L"Select plugins to uninstall.");
  } else {
    buttonBar->setText(std::to_wstring(count) +
                       (install ? L" plugins selected for installation." : L" plugins selected for uninstallation."));
  }
}

// While tasks remain, the frame loop keeps the status current. In working mode with an empty
// queue, the mode goes back to idle.
void MainScreen::refresh() {
  const boost::shared_ptr<InstallerController> controller = installerController.lock();
  if (!controller) return;
  const InstallerMode mode = controller->getMode();
  for (const auto& item : items) {
    if (item->getParent()) refreshItem(*item, mode);
  }
  refreshWidgets(mode);

  if (!executor->tasks().empty()) {
    requestAnimationFrame();
  } else if (mode == modes::working) {
    controller->setMode(modes::idle);
    // Runs after setMode, so its widget changes override the idle layout that the mode change's
    // refresh has just applied.
    if (!controller->isErrorShown()) showMessage(L"Done!");
  }
}

void MainScreen::animationFrame() {
  // The component's own frame event is not fired for this screen.
  const InstallerTaskList& tasks = executor->tasks();
  // The last frame hands over to refresh, which leaves working mode, and clears the busy
  // indicator.
  if (tasks.empty()) {
    refresh();
    buttonBar->setBusy(false);
    return;
  }
  requestAnimationFrame();
  // A status names a plug-in of the release index: shown as it is spelled.
  const std::wstring status = tasks.front()->statusText();
  // An empty status leaves the previous bar text in place and only clears the busy indicator.
  if (!status.empty()) buttonBar->setText(Label::literalMarkup(status));
  buttonBar->setBusy(!status.empty());
}

// Reuses the install button as an acknowledgement. Clicking it runs onInstallClicked in idle mode,
// which queues nothing and sets idle again.
void MainScreen::showMessage(const std::wstring& text) {
  installButton->setText(L"Sweet!");
  installButton->setEnabled(true);
  installButton->setVisibility(Visible);
  cancelButton->setVisibility(Collapsed);
  buttonBar->setText(text);
  buttonBar->setVisibility(Visible);
}

void MainScreen::onInstallClicked() {
  const boost::shared_ptr<InstallerController> controller = installerController.lock();
  if (!controller) return;
  // A privileged client that has ended is forgotten: the next request starts
  // (and asks for rights) afresh.
  if (commandClient) commandClient->resetIfNotRunning();

  const InstallerMode mode = controller->getMode();
  InstallerMode next = modes::idle;
  const auto install = [&](const boost::shared_ptr<Plugin>& plugin, PackedVersion version) {
    plugin->install(version, executor, repository, commandClient, dataLoader, errorHandler);
  };
  if (mode == modes::installSelection) {
    const PackedVersion coreVersion = repository->installedCoreVersion();
    // A folder the install could only fail in fails it before anything is
    // fetched or administrator rights are asked for.
    std::vector<boost::shared_ptr<Plugin>> installing(selection.begin(), selection.end());
    // With no core installed, every installed plug-in is reinstalled too, so their folders are
    // checked with the selection.
    if (coreVersion == 0) {
      for (const auto& plugin : repository->plugins()) {
        if (plugin->isInstalled()) installing.push_back(plugin);
      }
    }
    if (controller->installFoldersRefused(*configuration, installing)) {
      clearSelection();
      controller->setMode(modes::idle);
      return;
    }
    // Without a core everything goes to the newest stable release. An index
    // of previews alone gives version 0, whose installs report that they
    // cannot be generated.
    const PackedVersion version = coreVersion != 0 ? coreVersion : latestStableVersion(*repository);
    if (coreVersion == 0) {
      controller->installCore(version);
      // The installed plug-ins follow the new core.
      for (const auto& plugin : repository->plugins()) {
        if (plugin->isInstalled()) install(plugin, version);
      }
    }
    for (const auto& plugin : selection) install(plugin, version);
    next = modes::working;
  } else if (mode == modes::uninstallSelection) {
    const auto& plugins = repository->plugins();
    // The core goes when no other installed plug-in stays.
    const bool coreGoes = std::all_of(plugins.begin(), plugins.end(), [&](const auto& plugin) {
      // Example: with the core, A and B installed, selecting {A} keeps the core because B stays,
      // while selecting {A, B} removes it.
      return !plugin->isInstalled() || plugin->hasFormat(kCoreFormat) || selection.count(plugin) != 0;
    });
    // The plug-ins' uninstalls are queued before the core's.
    for (const auto& plugin : selection) plugin->uninstall(executor, commandClient);
    if (coreGoes) controller->uninstallCore();
    next = modes::working;
  }
  // Runs in every mode, idle included, before the mode change refreshes the screen.
  clearSelection();
  controller->setMode(next);
}

void MainScreen::onCancelClicked() {
  clearSelection();
  if (const boost::shared_ptr<InstallerController> controller = installerController.lock()) {
    controller->setMode(modes::idle);
  }
}

// Toggles membership: a click on a selected tile removes it from the selection, and a click on any
// other tile adds it.
void MainScreen::onItemClicked(PluginItem& item) {
  const boost::shared_ptr<Plugin>& plugin = item.plugin;
  const bool wasSelected = selection.erase(plugin) != 0;
  if (!wasSelected) selection.insert(plugin);
  item.setSelected(!wasSelected);
  refresh();
}

// Picks only the items that the last refresh marked selectable.
void MainScreen::selectAll() {
  for (const auto& item : items) {
    if (!item->selectable) continue;
    selection.insert(item->plugin);
    item->setSelected(true);
  }
  refresh();
}

// Clears the selected flag on every item, not only on those in the selection.
void MainScreen::clearSelection() {
  for (const auto& item : items) item->setSelected(false);
  selection.clear();
  refresh();
}

// The link names match the markup written into the label's text in buildTree.
void MainScreen::onLinkClicked(Label&, const std::wstring& link) {
  if (link == L"selectAll") {
    selectAll();
  } else if (link == L"selectNone") {
    clearSelection();
  }
}

}  // namespace corvalynth::ui
