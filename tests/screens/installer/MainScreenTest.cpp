// The main list on the headless window: where the tiles go, what each mode
// shows, the selection, the install and uninstall presses and the end of the
// work.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include "foundation/files/Resource.h"
#include "repository/Plugin.h"
#include "repository/PluginInstallationTask.h"
#include "repository/PluginRepository.h"
#include "repository/PluginTask.h"
#include "screens/diagnostics/UsageTestContainer.h"
#include "screens/installer/MainScreen.h"
#include "screens/installer/PluginItem.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/screens/installer/ControllerFixture.h"
#include "tests/support/DataFolderHolder.h"
#include "tests/support/TempRoot.h"
#include "ui/core/UI.h"
#include "ui/widgets/ButtonBar.h"
#include "ui/widgets/GridContainer.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/TextButton.h"

namespace corvalynth {
namespace {

using test::ControllerFixture;
namespace modes = ui::modes;

// Dereferences the controller's main screen without a check, so it is called only after the
// fixture has started the controller, as each test here does through startToIdle.
ui::MainScreen& screenOf(ControllerFixture& fixture) {
  return *fixture.controller().getMainScreen();
}

// The tests compare this text word for word, counts included, e.g. "2 plugins selected for
// installation.", so any change in wording shows up here.
std::wstring statusOf(ui::MainScreen& screen) {
  return screen.getButtonBar()->statusLabel->getText();
}

// The ids of the plug-ins whose tiles a grid holds, in order.
std::vector<std::wstring> tileIds(const boost::shared_ptr<ui::GridContainer>& grid) {
  std::vector<std::wstring> ids;
  // The static_cast is unchecked, so this holds only while a grid's children are all plug-in
  // tiles; the order of the children is the placement order the tests check.
  for (const auto& child : grid->getChildren()) ids.push_back(static_cast<ui::PluginItem&>(*child).plugin->id());
  return ids;
}

std::vector<std::wstring> selectedIds(ui::MainScreen& screen) {
  std::vector<std::wstring> ids;
  for (const auto& plugin : screen.getSelection()) ids.push_back(plugin->id());
  // Sorting by id makes the result independent of the order in which the selection yields its
  // plug-ins, so expected lists can be written alphabetically.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// What was queued, one entry per plug-in in a row: "install <package>" (the
// package names the release version) or the task's status text.
std::vector<std::wstring> queuedWork(ControllerFixture& fixture) {
  std::vector<std::wstring> work;
  for (const auto& task : fixture.recordingExecutor->recorded) {
    std::wstring entry;
    // Installation tasks are recognised by type and named by their package file, e.g. "install
    // GlassPad-1.1.0.zip", which carries the release version the install chose.
    if (auto install = boost::dynamic_pointer_cast<PluginInstallationTask>(task)) {
      entry = L"install " + install->packageFile();
    } else if (task->statusText().rfind(L"Uninstalling ", 0) == 0) {
      entry = task->statusText();
    } else {
      continue;  // presets and support packages
    }
    // Only adjacent equal entries collapse, so several tasks for one plug-in in a row count once,
    // but the same plug-in queued again later appears twice.
    if (work.empty() || work.back() != entry) work.push_back(entry);
  }
  return work;
}

// The core, two plug-ins and a content bank; 1.2.0 is a preview, so 1.1.0
// is the newest stable release.
const char* const kMainScreenCatalogue = R"({"plugins": [
    {"id": "core", "displayName": "Driftcell", "fileName": "Driftcell", "formats": ["driftcell"]},
    {"id": "echolane", "displayName": "Echo Lane", "fileName": "EchoLane", "formats": ["au", "vst3"]},
    {"id": "glasspad", "displayName": "Glass Pad", "fileName": "GlassPad", "formats": ["au", "vst3"]},
    {"id": "tidebank", "displayName": "Tide Bank", "fileName": "TideBank", "formats": ["bank"]}],
  "releases": [{"version": "1.0.0", "notes": "First."}, {"version": "1.1.0", "notes": "Second."},
               {"version": "1.2.0", "notes": "Next.", "preview": true}]})";

// Core and Echo Lane installed at 1.1.0, idle.
void startWithCoreAndEchoLane(ControllerFixture& fixture) {
  fixture.writeConfiguration();
  fixture.install({L"core", L"echolane"}, L"1.1.0");
  // Starting comes last, so the controller starts with both plug-ins already installed at 1.1.0.
  fixture.startToIdle();
}

// A copy of the bundle's resources, in the sandbox, with product images for
// some plug-ins.
class ProductImages {
 public:
  ProductImages(ControllerFixture& fixture, const std::vector<std::wstring>& ids) {
    // The copy goes under the sandbox root, so the files added below never touch the bundle's own
    // resources.
    const std::string folder = fixture.sandbox().root().base() + "/Resources";
    // A full recursive copy keeps every bundled resource available, so the only difference from
    // the bundle is the added product images.
    boost::filesystem::copy(resourceFolder(), folder, boost::filesystem::copy_options::recursive);
    // One file per id, named "<id>_menu.png", e.g. "grand_menu.png"; its content is just the text
    // "png".
    for (const std::wstring& id : ids) test::writeFile(folder + "/" + wideToUtf8(id) + "_menu.png", "png");
    // The folder is switched only after the copy and the images are complete, so the program never
    // sees a half-filled folder.
    detail::setResourceFolder(folder);
  }
  // Restores the bundle's resources, so tests that run later in the same process do not see this
  // sandbox folder.
  ~ProductImages() { test::useBundleResources(); }
};

TEST(MainScreenPlacement, SectionsFollowImageBankAndNameOrder) {
  ControllerFixture fixture(R"({"plugins": [
      {"id": "core", "displayName": "Driftcell", "fileName": "Driftcell", "formats": ["driftcell"]},
      {"id": "synth10", "displayName": "Synth 10", "fileName": "Synth10", "formats": ["au", "vst3"]},
      {"id": "synth2", "displayName": "Synth 2", "fileName": "Synth2", "formats": ["au", "vst3"]},
      {"id": "keys", "displayName": "Keys", "fileName": "KeysA", "formats": ["vst3"]},
      {"id": "keys2", "displayName": "Keys", "fileName": "KeysB", "formats": ["vst3"]},
      {"id": "shore", "displayName": "Shore", "fileName": "Shore", "formats": ["bank"]},
      {"id": "grand", "displayName": "Grand", "fileName": "Grand", "formats": ["bank"]},
      {"id": "organ", "displayName": "Organ", "fileName": "Organ", "formats": ["vst3"]}],
    "releases": [{"version": "1.0.0", "notes": "First."}]})");
  // Created before the configuration is written and the controller starts, so the images are in
  // place when the screen places its tiles.
  ProductImages images(fixture, {L"grand", L"organ"});
  fixture.writeConfiguration();
  fixture.startToIdle();
  ui::MainScreen& screen = screenOf(fixture);

  // A product image wins over the bank format; digits compare by value; of
  // two equal names the later plug-in stands first.
  EXPECT_EQ(tileIds(screen.getPremiumGrid()), (std::vector<std::wstring>{L"grand", L"organ"}));
  // "Keys" appears twice, and keys2, later in the catalogue, comes first; Synth 2 precedes Synth
  // 10 because 2 < 10 by value, while a character-by-character comparison would reverse them.
  EXPECT_EQ(tileIds(screen.getEssentialsGrid()), (std::vector<std::wstring>{L"keys2", L"keys", L"synth2", L"synth10"}));
  EXPECT_EQ(tileIds(screen.getBanksGrid()), (std::vector<std::wstring>{L"shore"}));
  // The core has a tile, in no section; it is never picked.
  ASSERT_EQ(screen.getItems().size(), 8u);
  // Eight items, one per catalogue entry, with the core first.
  EXPECT_EQ(screen.getItems().front()->plugin->id(), L"core");
  // Having no parent means the core tile sits in no grid.
  EXPECT_FALSE(screen.getItems().front()->getParent());
  fixture.controller().setMode(modes::installSelection);
  // Nothing is installed here, so install mode picks all 8 plug-ins minus the core, which gives 7.
  EXPECT_EQ(screen.getSelection().size(), 7u);
  EXPECT_EQ(screen.getSelection().count(fixture.repository().findPlugin(L"core")), 0u);
  EXPECT_EQ(statusOf(screen), L"7 plugins selected for installation.");
}

TEST(MainScreenModes, TextsButtonsAndSelectionFollowTheMode) {
  ControllerFixture fixture(kMainScreenCatalogue);
  startWithCoreAndEchoLane(fixture);
  ui::InstallerController& controller = fixture.controller();
  ui::MainScreen& screen = screenOf(fixture);
  auto& install = *screen.getInstallButton();
  auto& cancel = *screen.getCancelButton();

  // Idle: tiles only, nothing to pick.
  EXPECT_TRUE(screen.isLaidOut());
  EXPECT_FALSE(screen.getButtonBar()->isLaidOut());
  EXPECT_FALSE(screen.getSelectLinks()->isLaidOut());
  for (const auto& item : screen.getItems()) EXPECT_FALSE(item->selectable) << wideToUtf8(item->plugin->id());

  // Install: every plug-in that can be installed is picked, installed ones not.
  controller.setMode(modes::installSelection);
  // Of the four catalogue entries, the core and Echo Lane are installed, which leaves Glass Pad
  // and Tide Bank to be picked.
  EXPECT_EQ(selectedIds(screen), (std::vector<std::wstring>{L"glasspad", L"tidebank"}));
  EXPECT_EQ(statusOf(screen), L"2 plugins selected for installation.");
  EXPECT_TRUE(screen.getButtonBar()->isLaidOut());
  EXPECT_TRUE(screen.getSelectLinks()->isLaidOut());
  EXPECT_TRUE(cancel.isLaidOut());
  EXPECT_EQ(install.text, L"Install");
  EXPECT_TRUE(install.enabled);
  EXPECT_FALSE(screen.getUsageWarning()->isSuppressed());
  auto echoLane = screen.findItem(*fixture.repository().findPlugin(L"echolane"));
  auto glassPad = screen.findItem(*fixture.repository().findPlugin(L"glasspad"));
  EXPECT_FALSE(echoLane->selectable);
  // brightness[0] is the level of a selected tile and [1] the level of an unselected one, as
  // settle in the render test reads them; the installed Echo Lane stays at full 1.0 here even
  // though it cannot be picked.
  EXPECT_EQ(echoLane->brightness[1], 1.0f);
  EXPECT_TRUE(glassPad->selected);

  // The links and a click on a tile change the selection and the text.
  screen.getSelectLinks()->linkActivated.emit(*screen.getSelectLinks(), L"selectEverything");
  // "selectEverything" is not a link the screen knows, so the selection stays at 2; "selectAll"
  // below is the one that works.
  EXPECT_EQ(screen.getSelection().size(), 2u) << "an unknown link does nothing";
  screen.getSelectLinks()->linkActivated.emit(*screen.getSelectLinks(), L"selectNone");
  // An empty selection swaps the count for a prompt and disables the install button.
  EXPECT_EQ(statusOf(screen), L"Select plugins to install.");
  EXPECT_FALSE(install.enabled);
  EXPECT_FALSE(glassPad->selected);
  fixture.click(*glassPad);
  EXPECT_EQ(selectedIds(screen), (std::vector<std::wstring>{L"glasspad"}));
  EXPECT_TRUE(glassPad->selected);
  // The count is printed as is, with no singular form: "1 plugins".
  EXPECT_EQ(statusOf(screen), L"1 plugins selected for installation.");
  fixture.savePng(test::renderPath("main_install_one.png"));
  fixture.click(*echoLane);
  // Clicking a tile that is not selectable leaves the selection unchanged.
  EXPECT_EQ(screen.getSelection().size(), 1u) << "an installed plug-in cannot be picked for installation";
  screen.getSelectLinks()->linkActivated.emit(*screen.getSelectLinks(), L"selectAll");
  EXPECT_EQ(screen.getSelection().size(), 2u);

  // Uninstall: starts empty; only installed plug-ins can be picked.
  controller.setMode(modes::uninstallSelection);
  // Switching to uninstall mode drops the two install picks, so the selection starts empty.
  EXPECT_TRUE(screen.getSelection().empty());
  EXPECT_EQ(statusOf(screen), L"Select plugins to uninstall.");
  EXPECT_EQ(install.text, L"Uninstall");
  EXPECT_FALSE(install.enabled);
  EXPECT_FALSE(glassPad->selectable);
  // A tile that cannot be picked in uninstall mode is dimmed to -0.35, while in install mode the
  // same unpickable state kept 1.0.
  EXPECT_EQ(glassPad->brightness[1], -0.35f);
  fixture.click(*echoLane);
  EXPECT_EQ(statusOf(screen), L"1 plugins selected for uninstallation.");
  // The selected Echo Lane now shows brightness[0], which is 0.35 in this mode.
  EXPECT_EQ(echoLane->brightness[0], 0.35f);

  // Another screen's mode collapses the list; back to idle hides the bar.
  controller.showConfiguration(false);
  EXPECT_FALSE(screen.isLaidOut());
  controller.setMode(modes::idle);
  EXPECT_TRUE(screen.isLaidOut());
  EXPECT_FALSE(screen.getButtonBar()->isLaidOut());
  // The usage warning was shown in install mode and is suppressed again in idle.
  EXPECT_TRUE(screen.getUsageWarning()->isSuppressed());
  // None of these mode changes or clicks queued any work.
  EXPECT_TRUE(fixture.recordingExecutor->recorded.empty());
}

TEST(MainScreenInstall, WithoutCoreTheCoreAndInstalledPluginsGoFirstAtTheNewestStableRelease) {
  struct Case {
    const char* name;
    std::vector<std::wstring> installed;
    std::vector<std::wstring> expected;
  };
  // 1.2.0 is a preview: 1.1.0 is the newest stable release.
  for (const Case& c :
       {Case{"no core",
             {L"echolane"},
             {L"install Driftcell-1.1.0.zip", L"install EchoLane-1.1.0.zip", L"install GlassPad-1.1.0.zip"}},
        Case{"core at 1.0.0", {L"core", L"echolane"}, {L"install GlassPad-1.0.0.zip"}}}) {
    ControllerFixture fixture(kMainScreenCatalogue);
    fixture.writeConfiguration();
    // Everything the case lists is installed at 1.0.0, one release behind the newest stable one.
    fixture.install(c.installed, L"1.0.0");
    fixture.startToIdle();
    ui::MainScreen& screen = screenOf(fixture);
    fixture.controller().setMode(modes::installSelection);
    // Clearing the selection first makes Glass Pad the only pick, so any other entry in the queue
    // comes from the install rule itself.
    screen.getSelectLinks()->linkActivated.emit(*screen.getSelectLinks(), L"selectNone");
    fixture.click(*screen.findItem(*fixture.repository().findPlugin(L"glasspad")));
    fixture.click(*screen.getInstallButton());
    // Without the core, the core and the installed Echo Lane are queued ahead of Glass Pad, all at
    // 1.1.0, neither the installed 1.0.0 nor the 1.2.0 preview; with the core at 1.0.0, only Glass
    // Pad is queued, at the core's 1.0.0.
    EXPECT_EQ(queuedWork(fixture), c.expected) << c.name;
    EXPECT_EQ(fixture.controller().getMode(), modes::working) << c.name;
    EXPECT_TRUE(screen.getSelection().empty()) << c.name;
    // After the press, the selection is cleared and every tile is drawn unselected.
    for (const auto& item : screen.getItems()) EXPECT_FALSE(item->selected) << c.name;
  }
}

TEST(MainScreenUninstall, CoreGoesLastOnlyWithTheLastInstalledPlugin) {
  struct Case {
    const char* name;
    std::vector<std::wstring> picked;
    std::vector<std::wstring> expected;
  };
  for (const Case& c :
       {Case{"all installed", {L"echolane", L"glasspad"},
             {L"Uninstalling Echo Lane...", L"Uninstalling Glass Pad...", L"Uninstalling Driftcell..."}},
        Case{"one left", {L"glasspad"}, {L"Uninstalling Glass Pad..."}}}) {
    ControllerFixture fixture(kMainScreenCatalogue);
    fixture.writeConfiguration();
    fixture.install({L"core", L"echolane", L"glasspad"}, L"1.1.0");
    fixture.startToIdle();
    ui::MainScreen& screen = screenOf(fixture);
    fixture.controller().setMode(modes::uninstallSelection);
    // Uninstall mode starts with an empty selection, so each click adds exactly one plug-in.
    for (const std::wstring& id : c.picked) fixture.click(*screen.findItem(*fixture.repository().findPlugin(id)));
    fixture.click(*screen.getInstallButton());
    std::vector<std::wstring> expected = c.expected;
    // Echo Lane and Glass Pad are ordered by object identity, not by name.
    std::vector<std::wstring> work = queuedWork(fixture);
    // Only the two plug-in entries are sorted; the last entry, the core, stays in place. For
    // example, Echo Lane sorts before Glass Pad, and "Uninstalling Driftcell..." remains last.
    if (c.picked.size() == 2) std::sort(work.begin(), work.end() - 1);
    EXPECT_EQ(work, expected) << c.name;
    EXPECT_EQ(fixture.controller().getMode(), modes::working) << c.name;
  }
}

TEST(MainScreenCancel, ReturnsToIdleWithNothingQueued) {
  ControllerFixture fixture(kMainScreenCatalogue);
  startWithCoreAndEchoLane(fixture);
  ui::MainScreen& screen = screenOf(fixture);
  for (ui::InstallerMode mode : {modes::installSelection, modes::uninstallSelection}) {
    fixture.controller().setMode(mode);
    if (mode == modes::uninstallSelection) {
      // Uninstall mode starts empty, so one pick is made; install mode already picks Glass Pad and
      // Tide Bank by itself.
      fixture.click(*screen.findItem(*fixture.repository().findPlugin(L"echolane")));
    }
    // Cancel is only tested on a non-empty selection, so the check below shows that it clears the
    // selection.
    ASSERT_FALSE(screen.getSelection().empty()) << mode;
    fixture.click(*screen.getCancelButton());
    EXPECT_EQ(fixture.controller().getMode(), modes::idle) << mode;
    EXPECT_TRUE(screen.getSelection().empty()) << mode;
    EXPECT_FALSE(screen.getButtonBar()->isLaidOut()) << mode;
  }
  // Cancelling from either mode queues nothing.
  EXPECT_TRUE(fixture.recordingExecutor->recorded.empty());
}

TEST(MainScreenWork, StatusShowsTheOldestTaskAndTheEndSaysDone) {
  ControllerFixture fixture(kMainScreenCatalogue);
  startWithCoreAndEchoLane(fixture);
  ui::MainScreen& screen = screenOf(fixture);
  // The tests fill the recording executor's queue directly, and the screen takes its status from
  // the front of this queue.
  auto& tasks = fixture.recordingExecutor->recorded;
  tasks.push_back(boost::make_shared<test::PendingTask>(L"Installing Glass Pad..."));
  tasks.push_back(boost::make_shared<test::PendingTask>(L"Installing Tide Bank..."));
  fixture.controller().setMode(modes::working);
  // After a frame, the front task, Glass Pad, gives the status, not the newest task.
  fixture.frame();
  ui::ButtonBar& bar = *screen.getButtonBar();
  EXPECT_TRUE(bar.isLaidOut());
  EXPECT_FALSE(screen.getInstallButton()->isLaidOut());
  EXPECT_FALSE(screen.getCancelButton()->isLaidOut());
  EXPECT_EQ(statusOf(screen), L"Installing Glass Pad...");
  EXPECT_TRUE(bar.busy);

  // A task without a status keeps the last text and stops the spinner.
  tasks.pop_front();
  // The front is now Tide Bank, replaced by a task with an empty status, so the old text stays and
  // the spinner stops.
  tasks.front() = boost::make_shared<test::PendingTask>(L"");
  fixture.frame();
  EXPECT_EQ(statusOf(screen), L"Installing Glass Pad...");
  EXPECT_FALSE(bar.busy);
  tasks.front() = boost::make_shared<test::PendingTask>(L"Installing Tide Bank...");
  fixture.frame();
  EXPECT_EQ(statusOf(screen), L"Installing Tide Bank...");

  // The last task gone: idle, "Done!" and the one button "Sweet!".
  tasks.clear();
  // An empty queue at a frame ends the work, switches to idle and shows the closing text.
  fixture.frame();
  EXPECT_EQ(fixture.controller().getMode(), modes::idle);
  EXPECT_FALSE(bar.busy);
  EXPECT_EQ(statusOf(screen), L"Done!");
  EXPECT_TRUE(bar.isLaidOut());
  EXPECT_EQ(screen.getInstallButton()->text, L"Sweet!");
  EXPECT_TRUE(screen.getInstallButton()->isLaidOut());
  EXPECT_FALSE(screen.getCancelButton()->isLaidOut());
  fixture.savePng(test::renderPath("main_done.png"));

  // Pressing "Sweet!" only hides the bar: the mode stays idle and nothing is queued.
  fixture.click(*screen.getInstallButton());
  EXPECT_FALSE(bar.isLaidOut());
  EXPECT_EQ(fixture.controller().getMode(), modes::idle);
  EXPECT_TRUE(tasks.empty());
}

TEST(MainScreenWork, AStatusShowsThePluginNameAsTyped) {
  ControllerFixture fixture(kMainScreenCatalogue);
  startWithCoreAndEchoLane(fixture);
  ui::MainScreen& screen = screenOf(fixture);
  fixture.recordingExecutor->recorded.push_back(
      boost::make_shared<test::PendingTask>(installingText(L"[b|Glass] [c=selectAll|Pad] [")));
  fixture.controller().setMode(modes::working);
  fixture.frame();
  const ui::Label& status = *screen.getButtonBar()->statusLabel;
  // The brackets are shown as typed rather than read as markup, and the unclosed final "[" does
  // not swallow the appended "...".
  EXPECT_EQ(status.displayText, L"Installing [b|Glass] [c=selectAll|Pad] [...");
  // The label takes no mouse input, so the "c=selectAll" in the text is never clicked.
  EXPECT_FALSE(status.isMouseEnabled());
  fixture.savePng(test::renderPath("main_status_index_text.png"));
  fixture.recordingExecutor->recorded.clear();
  // Emptying the queue and drawing a frame ends the work, as in the test above, before the fixture
  // goes away.
  fixture.frame();
}

TEST(MainScreenWork, EndWithTheErrorDialogOpenShowsNoMessage) {
  ControllerFixture fixture(kMainScreenCatalogue);
  startWithCoreAndEchoLane(fixture);
  ui::MainScreen& screen = screenOf(fixture);
  fixture.recordingExecutor->recorded.push_back(boost::make_shared<test::PendingTask>(L"Installing Glass Pad..."));
  fixture.controller().setMode(modes::working);
  // A recoverable error reported during the work opens the error dialog.
  fixture.errorHandler->report(Severity::Recoverable, Error(L"Unable to install"));
  ASSERT_TRUE(fixture.controller().isErrorShown());
  fixture.recordingExecutor->recorded.clear();
  fixture.frame();
  EXPECT_EQ(fixture.controller().getMode(), modes::idle);
  // With the dialog open, the work ends in idle, the bar is hidden and no "Done!" is shown.
  EXPECT_FALSE(screen.getButtonBar()->isLaidOut());
}

TEST(MainScreenInstall, PreviewReleasesAloneReportTheFailureAndEndTheWork) {
  ControllerFixture fixture(test::kPreviewOnlyCatalogue);
  fixture.writeConfiguration();
  fixture.startToIdle();
  ui::MainScreen& screen = screenOf(fixture);
  fixture.controller().setMode(modes::installSelection);
  // The catalogue offers exactly one plug-in to pick.
  ASSERT_EQ(screen.getSelection().size(), 1u);
  fixture.click(*screen.getInstallButton());
  // Nothing can be generated without a stable release: the failure is shown
  // and the work ends at once, without "Done!".
  EXPECT_TRUE(fixture.recordingExecutor->recorded.empty());
  ASSERT_FALSE(fixture.reports.empty());
  EXPECT_TRUE(fixture.controller().isErrorShown());
  EXPECT_EQ(fixture.controller().getMode(), modes::idle);
  EXPECT_FALSE(screen.getButtonBar()->isLaidOut());
}

TEST(MainScreenWork, WhileAnotherRunHoldsTheDataFolderTheStatusSaysTheWorkWaits) {
  ControllerFixture fixture(kMainScreenCatalogue);
  startWithCoreAndEchoLane(fixture);
  ui::MainScreen& screen = screenOf(fixture);
  test::DataFolderHolder holder;
  // The holder takes the data-folder lock within this process, as another run would.
  ASSERT_TRUE(holder.locked());
  fixture.controller().setMode(modes::installSelection);
  screen.getSelectLinks()->linkActivated.emit(*screen.getSelectLinks(), L"selectNone");
  fixture.click(*screen.findItem(*fixture.repository().findPlugin(L"glasspad")));
  fixture.click(*screen.getInstallButton());
  ASSERT_FALSE(fixture.recordingExecutor->recorded.empty());

  // A step of the first task, as the worker runs it: it waits, and says so.
  const auto task = fixture.recordingExecutor->recorded.front();
  // One step is run on the test thread, as the worker would run it; while the lock is held, the
  // task stays running rather than failing.
  task->execute();
  EXPECT_EQ(task->state(), TaskState::running);
  fixture.frame();
  EXPECT_EQ(statusOf(screen), L"Waiting for another installation to finish.");
  EXPECT_TRUE(screen.getButtonBar()->busy);
  fixture.savePng(test::renderPath("main_waiting_for_data_folder.png"));

  holder.release();
  // Once the lock is released, the next step gets past the wait, and the status moves on.
  task->execute();
  fixture.frame();
  EXPECT_NE(statusOf(screen), L"Waiting for another installation to finish.");
}

TEST(MainScreenRender, IdleAndInstallSelection) {
  ControllerFixture fixture;
  fixture.writeConfiguration();
  fixture.install({L"core", L"echolane"}, L"1.1.0");
  fixture.startToIdle();
  ui::MainScreen& screen = screenOf(fixture);
  // The picture once the tiles' fades have ended.
  const auto settle = [&] {
    fixture.waitFor([&] {
      fixture.frame();
      // One timestamp is shared by every tile within a check, so all tiles are compared at the
      // same moment.
      const std::int64_t now = currentTimeMs();
      return std::all_of(screen.getItems().begin(), screen.getItems().end(), [&](const auto& item) {
        // A tile has settled once its current brightness equals its target: brightness[0] if it is
        // selected, [1] if not.
        return item->currentBrightness(now) == item->brightness[item->selected ? 0 : 1];
      });
    });
  };
  settle();
  // savePng reports success, so a failed write stops the test here.
  ASSERT_TRUE(fixture.savePng(test::renderPath("main_idle.png")));
  fixture.controller().setMode(modes::installSelection);
  screen.getSelectLinks()->linkActivated.emit(*screen.getSelectLinks(), L"selectNone");
  for (const wchar_t* id : {L"glasspad", L"tidebank"}) {
    fixture.click(*screen.findItem(*fixture.repository().findPlugin(id)));
  }
  // Starting from an empty selection, the two clicks give exactly two picks before the picture is
  // taken.
  ASSERT_EQ(screen.getSelection().size(), 2u);
  settle();
  ASSERT_TRUE(fixture.savePng(test::renderPath("main_install_two.png")));
}

}  // namespace
}  // namespace corvalynth
