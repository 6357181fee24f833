// The installer's screens: the error dialog, the top bar, the licence, the
// configuration screen and its format rows, on the headless window.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <cstdlib>

#include "foundation/files/Paths.h"
#include "foundation/logging/ErrorHandler.h"
#include "repository/Configuration.h"
#include "repository/PluginRepository.h"
#include "screens/diagnostics/DiagScreen.h"
#include "screens/diagnostics/FixScreen.h"
#include "screens/installer/ConfigurationScreen.h"
#include "screens/installer/ErrorDialog.h"
#include "screens/installer/EulaScreen.h"
#include "screens/installer/FormatConfiguration.h"
#include "screens/installer/TopBar.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/screens/installer/ControllerFixture.h"
#include "tests/support/Fixtures.h"
#include "tests/support/HeadlessDriver.h"
#include "tests/support/TempRoot.h"
#include "ui/core/TextStylePresets.h"
#include "ui/core/UI.h"
#include "ui/widgets/ExpandContainer.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/TextButton.h"

namespace corvalynth {
namespace {

using test::ControllerFixture;
namespace modes = ui::modes;
namespace fs = boost::filesystem;

// A short helper so the tables below read as button states.
bool isEnabled(const boost::shared_ptr<ui::TextButton>& button) {
  return button->enabled;
}

// A driver sized like the content area, with the screen filling it.
struct ScreenStage {
  ScreenStage() { test::useBundleResources(); }
  // The driver is sized like the installer's content area, so the renders saved by these tests
  // show each screen at its real size.
  platform::HeadlessDriver driver{1425, 621};
  template <typename Screen>
  void show(const boost::shared_ptr<Screen>& screen) {
    // The root gets the large emphasis styles before the screen is added, so the screen inherits
    // them on its first layout. anchorAll(0) then stretches the screen over the whole window.
    driver.root().setStyles(ui::largeEmphasisStyle());
    screen->anchorAll(0);
    driver.root().addChild(screen);
    driver.step();
  }
  void click(const boost::shared_ptr<ui::UIComponent>& component) {
    // The step before moveTo makes sure any pending layout has placed the component where the
    // pointer aims. The step after release lets whatever the click handlers changed be laid out
    // before the checks run.
    driver.step();
    driver.moveTo(*component);
    driver.press();
    driver.release();
    driver.step();
  }
};

Error layeredError() {
  // The message contains text that looks like markup, the URL carries a session id, and a cause is
  // attached. One dialog can therefore check literal display, masking of the id and chaining of
  // the cause.
  Error error(Error::Fields{{L"Message", L"Unable to install [b|x] plug-in"},
                            {L"URL", L"http://127.0.0.1/data/getSession?session_id=secret-id&x=1"}});
  error.cause = std::make_unique<Error>(Error(L"Connection refused"));  // its origin here, not in make_unique
  return error;
}

TEST(ErrorDialog, ShowsTextsLiterallyTogglesDetailsAndCopiesThemWithoutSessionIds) {
  test::TempRoot root;
  ScreenStage stage;
  // false marks the dialog as not fatal, so it gets an OK button.
  auto dialog = boost::make_shared<ui::ErrorDialog>(layeredError(), false);
  stage.driver.root().setBackgroundColor(0xFF000000);
  stage.driver.root().addChild(dialog);
  stage.driver.step();

  // displayText shows the brackets exactly as typed rather than treating them as markup. The
  // cause's message follows the main message on a new line.
  EXPECT_EQ(dialog->getMessageLabel()->displayText, L"Unable to install [b|x] plug-in\nConnection refused");
  const std::wstring details = dialog->getDetailsLabel()->getText();
  EXPECT_EQ(details.rfind(L"2.3.0\n", 0), 0u);
  // In the details, the session id in the URL is replaced by "***", while the rest, the cause
  // included, stays in place.
  EXPECT_EQ(details.find(L"secret-id"), std::wstring::npos);
  EXPECT_NE(details.find(L"session_id=***"), std::wstring::npos);
  EXPECT_NE(details.find(L"Connection refused"), std::wstring::npos);
  EXPECT_TRUE(stage.driver.findText(L"If the problem persists, please contact " + test::licenceSupportAddress()));

  EXPECT_FALSE(dialog->getDetailsBlock()->isExpanded());
  // The toggle expands the details and relabels the button. step(300) then lets the expansion
  // finish before the render is saved.
  stage.click(dialog->getToggleButton());
  EXPECT_TRUE(dialog->getDetailsBlock()->isExpanded());
  EXPECT_EQ(dialog->getToggleButton()->text, L"Hide details");
  stage.driver.step(300);
  stage.driver.savePng(test::renderPath("error_dialog.png"));
  // Two quick presses: the second reverses the first.
  stage.click(dialog->getToggleButton());
  EXPECT_FALSE(dialog->getDetailsBlock()->isExpanded());
  EXPECT_EQ(dialog->getToggleButton()->text, L"Show details");

  stage.click(dialog->getCopyButton());
  // Copy puts exactly the details text on the clipboard, so what gets copied already has the
  // session id masked.
  EXPECT_EQ(stage.driver.window().clipboard, details);

  ASSERT_TRUE(dialog->getOkButton());
  stage.click(dialog->getOkButton());
  // OK detaches the dialog from its parent.
  EXPECT_FALSE(dialog->getParent());
}

TEST(ErrorDialog, FatalDialogHasNoOk) {
  test::TempRoot root;
  // true marks the dialog as fatal, so it has no OK button but can still be copied.
  ui::ErrorDialog dialog(Error(L"Could not load release information."), true);
  EXPECT_FALSE(dialog.getOkButton());
  EXPECT_TRUE(dialog.getCopyButton());
}

TEST(ErrorDialog, OneDialogAtATimeAboveTheOverlay) {
  ControllerFixture fixture;
  fixture.writeConfiguration();
  fixture.startToIdle();
  ui::InstallerController& controller = fixture.controller();
  fixture.errorHandler->report(Severity::Recoverable, Error(L"first"));
  fixture.errorHandler->report(Severity::Recoverable, Error(L"second"));
  const auto& root = controller.getUI()->getRoot();
  // Two reports made before any frame produce a single dialog. The root then has four children,
  // with the loading overlay third and the dialog's holder last; the second report has to wait.
  ASSERT_EQ(root->getChildren().size(), 4u) << "one dialog for two reports";
  EXPECT_EQ(root->getChildren()[2], controller.getLoadingOverlay());
  fixture.frame();
  auto dialog = test::findErrorDialog(root->getChildren()[3]);
  ASSERT_TRUE(dialog);
  // The dialog on screen carries the first report.
  EXPECT_EQ(dialog->getMessageLabel()->getText(), L"first");
  const auto ok = dialog->getOkButton();
  // The test drops its own reference, so only the UI keeps the dialog alive once OK is pressed.
  dialog.reset();
  fixture.click(*ok);
  // The overlay fades out, then lets the dialog go.
  fixture.waitFor([&] {
    // The predicate draws a frame on each try, which is what moves the overlay's fade forward.
    fixture.frame();
    return !controller.isErrorShown();
  });
  fixture.errorHandler->report(Severity::Blocking, Error(L"third"));
  // A blocking report is shown at once: the flag is set before any frame is drawn.
  EXPECT_TRUE(controller.isErrorShown());
  fixture.frame();
  // The new dialog is the root's last child, and being fatal it has no OK button.
  auto fatal = test::findErrorDialog(root->getChildren().back());
  ASSERT_TRUE(fatal);
  EXPECT_FALSE(fatal->getOkButton());
  // The render shows the dialog as the user reads it, faded in.
  for (int i = 0; i < 30; ++i) fixture.frame();
  fixture.savePng(test::renderPath("error_dialog_in_window.png"));
}

boost::shared_ptr<ui::TopBar> topBarOf(ui::InstallerController& controller) {
  // The top bar is the root's first child. The cast gives null if it is not a TopBar, which the
  // callers assert.
  return boost::dynamic_pointer_cast<ui::TopBar>(controller.getUI()->getRoot()->getChildren().at(0));
}

TEST(TopBar, ButtonsFollowTheMode) {
  ControllerFixture fixture;
  fixture.writeConfiguration();
  fixture.install({L"core", L"echolane"}, L"1.1.0");
  fixture.startToIdle();
  ui::InstallerController& controller = fixture.controller();
  auto bar = topBarOf(controller);
  ASSERT_TRUE(bar);
  // These are the five mode tabs checked in every mode of the table below.
  const std::vector<ui::InstallerMode> slots = {modes::installSelection, modes::uninstallSelection, modes::update,
                                                modes::configuration, modes::diagnostics};
  struct Case {
    ui::InstallerMode mode;
    bool usable;
  };
  // A queued task keeps the working mode from ending at once.
  fixture.recordingExecutor->recorded.push_back(boost::make_shared<test::PendingTask>());
  // In working, eula and loading modes every tab is locked. In the other modes the tabs are
  // usable.
  for (const Case& c : {Case{modes::idle, true}, Case{modes::installSelection, true},
                        Case{modes::uninstallSelection, true}, Case{modes::update, true},
                        Case{modes::configuration, true}, Case{modes::diagnostics, true}, Case{modes::working, false},
                        Case{modes::eula, false}, Case{modes::loading, false}}) {
    controller.setMode(c.mode);
    for (ui::InstallerMode slot : slots) {
      // A tab is enabled only when the tabs are usable and it is not the current mode. For
      // example, in update mode the update tab is disabled and the other four are enabled.
      EXPECT_EQ(isEnabled(bar->modeButton(slot)), c.usable && slot != c.mode) << c.mode << " slot " << slot;
      // A tab counts as selected when its styles explicitly set a disabled colour matrix. No tab
      // is selected in idle, working, eula or loading mode, because none of the five slots matches
      // those modes.
      const bool selected = bar->modeButton(slot)->getStyles().find<ui::styles::DisabledColorMatrix>() &&
                            bar->modeButton(slot)->getStyles().find<ui::styles::DisabledColorMatrix>()->isSet();
      EXPECT_EQ(selected, slot == c.mode) << c.mode << " slot " << slot;
    }
  }
  // Emptying the queue lets the next change to idle mode take effect.
  fixture.recordingExecutor->recorded.clear();
  controller.setMode(modes::idle);
  // Without issues the repair button takes no room.
  EXPECT_FALSE(bar->modeButton(modes::repair)->isLaidOut());
  fixture.savePng(test::renderPath("top_bar.png"));

  // The settings button opens the settings form of the configuration screen.
  fixture.click(*bar->modeButton(modes::configuration));
  EXPECT_EQ(controller.getMode(), modes::configuration);
  // The screen reached through the tab has a cancel button, which the first-run form of the
  // configuration screen lacks.
  EXPECT_TRUE(controller.showConfiguration(false)->getCancelButton());
}

TEST(TopBar, BadgesFollowTheRepository) {
  struct Case {
    const char* name;
    std::vector<std::wstring> installed;
    const wchar_t* version;
    bool installBadge;
    bool updateBadge;
    bool updateEnabled;
  };
  // Each case starts a fresh fixture. The install badge stays while something is left to install.
  // The update badge shows when the core is behind or missing under an installed plug-in. The
  // update tab is usable once anything is installed.
  for (const Case& c : {Case{"nothing installed", {}, L"", true, false, false},
                        Case{"core at the newest release", {L"core"}, L"1.1.0", true, false, true},
                        Case{"core behind", {L"core"}, L"1.0.0", true, true, true},
                        Case{"a plug-in without core", {L"glasspad"}, L"1.1.0", true, true, true},
                        Case{"everything",
                             {L"core", L"echolane", L"glasspad", L"tidebank", L"nightforge", L"pocketsynth",
                              L"clipmeter", L"monoguard", L"emberkeys"},
                             L"1.1.0", false, false, true}}) {
    ControllerFixture fixture;
    fixture.writeConfiguration();
    if (!c.installed.empty()) fixture.install(c.installed, c.version);
    fixture.startToIdle();
    auto bar = topBarOf(fixture.controller());
    EXPECT_EQ(bar->getInstallBadge()->isVisible(), c.installBadge) << c.name;
    EXPECT_EQ(bar->getUpdateBadge()->isVisible(), c.updateBadge) << c.name;
    EXPECT_EQ(isEnabled(bar->modeButton(modes::update)), c.updateEnabled) << c.name;
  }
}

TEST(TopBar, PreviewReleasesAloneShowNoUpdate) {
  // The catalogue has nothing but preview releases.
  ControllerFixture fixture(test::kPreviewOnlyCatalogue);
  fixture.writeConfiguration();
  fixture.install({L"core"}, L"1.0.0");
  fixture.startToIdle();
  auto bar = topBarOf(fixture.controller());
  // Previews do not count as updates, so the badge stays hidden even though a newer preview
  // exists.
  EXPECT_FALSE(bar->getUpdateBadge()->isVisible());
  fixture.controller().setMode(modes::installSelection);
  // The refresh ran to its end: the Install tab is the selected one.
  EXPECT_FALSE(isEnabled(bar->modeButton(modes::installSelection)));
  EXPECT_TRUE(isEnabled(bar->modeButton(modes::uninstallSelection)));
}

TEST(TopBar, FirstRunConfigurationDisablesEveryButton) {
  ControllerFixture fixture;
  // Without writeConfiguration this is a first run, so the licence screen comes first.
  fixture.start();
  fixture.waitFor([&] { return fixture.controller().getMode() == modes::eula; });
  auto eula = fixture.controller().showEula();
  fixture.savePng(test::renderPath("licence.png"));
  // Accepting the licence leads to configuration mode, where every tab stays disabled until the
  // settings are accepted.
  fixture.click(*eula->getAcceptButton());
  ASSERT_EQ(fixture.controller().getMode(), modes::configuration);
  auto bar = topBarOf(fixture.controller());
  for (ui::InstallerMode slot : {modes::installSelection, modes::update, modes::uninstallSelection,
                                 modes::diagnostics, modes::configuration}) {
    EXPECT_FALSE(isEnabled(bar->modeButton(slot))) << slot;
  }
  fixture.savePng(test::renderPath("configuration_first_run.png"));
}

// The repair button and "?" open their screens in the content area, and
// each screen's "Done" leads back to the list.
TEST(TopBar, RepairAndHelpButtonsShowTheirScreensAndDoneLeadsBack) {
  ControllerFixture fixture;
  fixture.writeConfiguration();
  // realScans lets the scan look at the sandbox's file system, so a stray bundle can be found.
  fixture.realScans = true;
  // A plug-in bundle beside the configured VST3 folder: a duplicate.
  const std::string duplicate = fixture.sandbox().root().path("usr/local/lib/vst3/EchoLane.vst3");
  // An empty Info.plist is enough for the scan to count the folder as a bundle.
  test::writeFile(duplicate + "/Contents/Info.plist", "");
  fixture.startToIdle();
  ui::InstallerController& controller = fixture.controller();
  auto bar = topBarOf(controller);
  // The repair tab takes room only when the scan has found issues.
  ASSERT_TRUE(bar->modeButton(modes::repair)->isLaidOut()) << "the scan found the duplicate";

  fixture.click(*bar->modeButton(modes::repair));
  EXPECT_EQ(controller.getMode(), modes::repair);
  EXPECT_TRUE(fixture.shown(L"Potential issues found."));
  EXPECT_TRUE(fixture.shown(L"Clean"));
  EXPECT_TRUE(fixture.shown(utf8ToWide(fs::path(duplicate).parent_path().string())));
  // The screen's own background fills the content area below the bar.
  EXPECT_EQ(fixture.pixel(20, 100), 0xFF222222u);
  fixture.savePng(test::renderPath("repair_screen_in_window.png"));
  fixture.click(*bar->modeButton(modes::diagnostics));
  EXPECT_EQ(controller.getMode(), modes::diagnostics);
  EXPECT_FALSE(fixture.shown(L"Potential issues found.")) << "one screen at a time";
  EXPECT_TRUE(fixture.shown(L"Need help?"));
  EXPECT_TRUE(fixture.shown(L"Copy info to clipboard."));
  EXPECT_TRUE(fixture.shown(L"System Info:"));
  EXPECT_EQ(fixture.pixel(20, 100), 0xFF222222u);
  fixture.savePng(test::renderPath("support_screen_in_window.png"));

  // Passing a screen as the second argument limits the search to that screen, so the Done button
  // found is the right one.
  auto done = fixture.shown(L"Done", controller.showDiagScreen());
  ASSERT_TRUE(done);
  fixture.click(*done);
  // Done returns to idle mode, where the plug-in list shows again.
  EXPECT_EQ(controller.getMode(), modes::idle);
  EXPECT_FALSE(fixture.shown(L"Need help?"));
  EXPECT_TRUE(fixture.shown(L"Echo Lane")) << "the list is back";

  fixture.click(*bar->modeButton(modes::repair));
  done = fixture.shown(L"Done", controller.showFixScreen());
  ASSERT_TRUE(done);
  fixture.click(*done);
  EXPECT_EQ(controller.getMode(), modes::idle);
  EXPECT_FALSE(fixture.shown(L"Potential issues found."));
  EXPECT_TRUE(fixture.shown(L"Echo Lane"));
}

// "Repair" on the repair screen hands the plug-ins that lack files to the
// controller, which queues their installation and leaves the screen.
TEST(TopBar, RepairReinstallsThePluginsThatLackFiles) {
  ControllerFixture fixture;
  // AU and VST3: Echo Lane stays installed through its AU bundle when its
  // VST3 bundle goes.
  Configuration configuration;
  configuration.configured = true;
  // The loop takes each format by reference, so the change reaches the configuration saved on the
  // next line.
  for (PluginFormat& format : configuration.formats)
    if (format.type == PluginFormatType::au) format.enabled = true;
  configuration.save(configurationFilePath());
  fixture.install({L"core", L"echolane", L"glasspad"}, L"1.1.0");
  // Deleting one of the two bundles leaves the plug-in half installed, which the scan reports as
  // an inconsistency.
  fs::remove_all(fixture.sandbox().root().path("usr/local/lib/vst3/Corvalynth/EchoLane.vst3"));
  fixture.realScans = true;
  fixture.startToIdle();
  ui::InstallerController& controller = fixture.controller();
  auto bar = topBarOf(controller);
  ASSERT_TRUE(bar->modeButton(modes::repair)->isLaidOut());
  fixture.click(*bar->modeButton(modes::repair));
  EXPECT_TRUE(fixture.shown(L"Some plugins seem to be in an inconsistent state.\nClick 'Repair' to try to "
                            L"reinstall any missing files."));
  auto repair = fixture.shown(L"Repair");
  ASSERT_TRUE(repair);
  fixture.click(*repair);

  // Repair switches to working mode. The recording executor keeps the queued tasks instead of
  // running them, so the queue can be inspected.
  EXPECT_EQ(controller.getMode(), modes::working);
  EXPECT_FALSE(fixture.shown(L"Potential issues found."));
  // Echo Lane's tasks are queued; the intact Glass Pad gets none.
  const auto mentions = [&](const std::wstring& name) {
    // A plug-in counts as queued when the status text of any recorded task names it.
    const auto& queued = fixture.recordingExecutor->recorded;
    return std::any_of(queued.begin(), queued.end(),
                       [&](const auto& task) { return task->statusText().find(name) != std::wstring::npos; });
  };
  EXPECT_TRUE(mentions(L"Echo Lane"));
  EXPECT_FALSE(mentions(L"Glass Pad"));
}

TEST(ConfigurationScreen, AcceptButtonRuleInBothForms) {
  test::TempRoot root;
  ScreenStage stage;
  const Configuration defaults;
  struct Form {
    bool cancellable;
    bool enabledAtStart;
  };
  // First-run form: accept is enabled from the start and there is no cancel button. Settings form:
  // accept is enabled only after a change.
  for (const Form& form : {Form{false, true}, Form{true, false}}) {
    auto screen = boost::make_shared<ui::ConfigurationScreen>(L"T", L"A", defaults, form.cancellable);
    stage.show(screen);
    // VST and VST3 only: no host here loads AU or AAX.
    ASSERT_EQ(screen->getRows().size(), 2u);
    EXPECT_EQ(screen->getRows()[0]->getCheckbox()->text, L"VST");
    EXPECT_EQ(screen->getRows()[1]->getCheckbox()->text, L"VST3");
    EXPECT_EQ(isEnabled(screen->getAcceptButton()), form.enabledAtStart);
    EXPECT_EQ(static_cast<bool>(screen->getCancelButton()), form.cancellable);
    // VST3 is on by default; with VST3 and VST off there is nothing to install.
    stage.click(screen->getRows()[0]->getCheckbox());
    EXPECT_TRUE(isEnabled(screen->getAcceptButton())) << "a change allows accepting";
    stage.click(screen->getRows()[1]->getCheckbox());
    EXPECT_TRUE(isEnabled(screen->getAcceptButton()));
    stage.click(screen->getRows()[0]->getCheckbox());
    EXPECT_FALSE(isEnabled(screen->getAcceptButton()));
    stage.click(screen->getRows()[0]->getCheckbox());
    EXPECT_TRUE(isEnabled(screen->getAcceptButton()));

    std::vector<Configuration> accepted;
    screen->accepted.connect(screen, [&](Configuration c) { accepted.push_back(c); });
    stage.click(screen->getAcceptButton());
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_TRUE(accepted[0].configured);
    // The accepted configuration matches the final state of the rows: the first format on, the
    // second off, and the formats without a row off.
    EXPECT_TRUE(accepted[0].findFormat(PluginFormatType::vst2)->enabled);
    EXPECT_FALSE(accepted[0].findFormat(PluginFormatType::vst3)->enabled);
    EXPECT_FALSE(accepted[0].findFormat(PluginFormatType::au)->enabled);
    EXPECT_FALSE(accepted[0].findFormat(PluginFormatType::aax)->enabled);
    // Folders pass through unchanged: the bank format, which has no row, keeps its default folder.
    EXPECT_EQ(accepted[0].findFormat(PluginFormatType::bank)->folder, defaults.findFormat(PluginFormatType::bank)->folder);
    screen->removeFromParent();
  }
}

TEST(ConfigurationScreen, AFormatNotOfferedNeitherShowsNorAllowsAccepting) {
  // AU turned on by an earlier run stays as it was, but only the offered
  // formats decide whether there is something to install.
  test::TempRoot root;
  ScreenStage stage;
  Configuration given;
  given.setFormatFolder(PluginFormatType::au, "/srv/au");
  auto screen = boost::make_shared<ui::ConfigurationScreen>(L"Settings", L"Apply", given, true);
  stage.show(screen);
  ASSERT_EQ(screen->getRows().size(), 2u);
  // With the second row off and the first row off by default, only the unoffered format is on, and
  // that does not enable accept.
  stage.click(screen->getRows()[1]->getCheckbox());  // VST3 off
  EXPECT_FALSE(isEnabled(screen->getAcceptButton()));
  stage.click(screen->getRows()[1]->getCheckbox());
  std::vector<Configuration> accepted;
  screen->accepted.connect(screen, [&](Configuration c) { accepted.push_back(c); });
  stage.click(screen->getAcceptButton());
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_TRUE(accepted[0].findFormat(PluginFormatType::au)->enabled);
  EXPECT_EQ(accepted[0].findFormat(PluginFormatType::au)->folder, "/srv/au");
}

TEST(ConfigurationScreen, CancelFiresOnlyClosed) {
  test::TempRoot root;
  ScreenStage stage;
  Configuration given;
  auto screen = boost::make_shared<ui::ConfigurationScreen>(L"Settings", L"Apply", given, true);
  stage.show(screen);
  int closed = 0;
  int accepted = 0;
  screen->closed.connect(screen, [&] { ++closed; });
  screen->accepted.connect(screen, [&](Configuration) { ++accepted; });
  // Toggling a row and then cancelling fires closed once and accepted never.
  stage.click(screen->getRows()[0]->getCheckbox());
  stage.click(screen->getCancelButton());
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(accepted, 0);
  // The configuration passed in stays unchanged despite the toggle.
  EXPECT_FALSE(given.findFormat(PluginFormatType::vst2)->enabled);
  stage.driver.savePng(test::renderPath("configuration_settings.png"));
}

TEST(FormatRow, InformationLineNamesTheFolderLiterally) {
  test::TempRoot root;
  ScreenStage stage;
  Configuration configuration;
  auto screen = boost::make_shared<ui::ConfigurationScreen>(L"Hello!", L"Done", configuration, false);
  stage.show(screen);
  EXPECT_EQ(screen->getRows()[1]->getInformation()->getText(),
            L"VST3 plugins are installed in /usr/local/lib/vst3/Corvalynth");
  EXPECT_EQ(screen->getRows()[0]->getInformation()->getText(),
            L"VST plugins are installed in /usr/local/lib/vst/Corvalynth");
  // The row of a disabled format hides its information line, so the line takes no space.
  EXPECT_FALSE(screen->getRows()[0]->getDetails()->isLaidOut()) << "VST2 is off: no line";

  PluginFormat format = *configuration.findFormat(PluginFormatType::vst3);
  // The folder name contains text that looks like markup and UTF-8 bytes. The row shows the bytes
  // as the matching wide character and the brackets literally.
  format.folder = systemPath("/Plug-Ins/[b|Caf\xC3\xA9]");
  auto row = boost::make_shared<ui::FormatConfiguration>(format);
  stage.driver.root().addChild(row);
  stage.driver.step();
  EXPECT_EQ(row->getInformation()->displayText, L"VST3 plugins are installed in /Plug-Ins/[b|Caf\u00e9]");
  std::vector<std::string> events;
  row->changed.connect(row, [&] { events.push_back("changed"); });
  row->modified.connect(row, [&] { events.push_back("modified"); });
  stage.click(row->getCheckbox());
  // The click changed this local format, so the row writes through to the object it was given.
  EXPECT_FALSE(format.enabled);
  EXPECT_FALSE(row->getDetails()->isLaidOut());
  stage.click(row->getCheckbox());
  EXPECT_TRUE(format.enabled);
  // Each toggle fires changed and then modified, in that order, once apiece.
  EXPECT_EQ(events, (std::vector<std::string>{"changed", "modified", "changed", "modified"}));
}

}  // namespace
}  // namespace corvalynth
