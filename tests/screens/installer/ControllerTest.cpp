// The controller on a headless window: start-up flow, modes and screens,
// forwarded command lines and the actions on an accepted configuration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "foundation/process/StartupInfo.h"
#include "privileged/NamedPipe.h"
#include "repository/Plugin.h"
#include "repository/PluginRepository.h"
#include "screens/diagnostics/FixScreen.h"
#include "screens/installer/ConfigurationScreen.h"
#include "screens/installer/ErrorDialog.h"
#include "screens/installer/EulaScreen.h"
#include "screens/installer/FormatConfiguration.h"
#include "screens/installer/ForwardedArguments.h"
#include "screens/installer/MainScreen.h"
#include "screens/installer/UpdateScreen.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/HTTPRequestTask.h"
#include "server/Session.h"
#include "tests/screens/installer/ControllerFixture.h"
#include "tests/support/MainLoop.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/Polling.h"
#include "tests/support/TempRoot.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/TextButton.h"

namespace corvalynth {
namespace {

using test::ControllerFixture;
using ui::InstallerMode;
namespace modes = ui::modes;

// Turns a braced list of modes into a vector, so it can be compared with the fixture's recorded
// modes in one EXPECT_EQ.
std::vector<InstallerMode> modeList(std::initializer_list<InstallerMode> list) {
  return list;
}

// Collects each format's folder in the configuration's own order, so two results compare equal
// only when the folders and their order both match.
std::vector<std::string> folders(const Configuration& configuration) {
  std::vector<std::string> result;
  for (const PluginFormat& format : configuration.formats) result.push_back(format.folder);
  return result;
}

// Counts the requests the sandbox server recorded for one path since its last clearRequests.
std::size_t requestCount(test::InstallerSandbox& sandbox, const std::string& path) {
  return sandbox.server().requestsFor(path).size();
}

TEST(StartupFlow, FirstRunShowsLicenceThenConfigurationAndTheNextStartNeither) {
  ControllerFixture fixture;
  fixture.start();
  // Right after start, before any loop pump, the controller is still loading and its overlay is
  // visible.
  EXPECT_EQ(fixture.controller().getMode(), modes::loading);
  EXPECT_TRUE(fixture.controller().getLoadingOverlay()->isVisible());
  fixture.waitFor([&] { return fixture.controller().getMode() == modes::eula; });
  EXPECT_FALSE(fixture.controller().getLoadingOverlay()->isLaidOut());

  // Emitting the screen's accepted signal stands in for the user's acceptance; the switch to the
  // configuration mode happens inside the emit, so the ASSERT below needs no wait.
  auto eula = fixture.controller().showEula();
  eula->accepted.emit(*eula);
  ASSERT_EQ(fixture.controller().getMode(), modes::configuration);
  auto configurationScreen = fixture.controller().showConfiguration(true);
  EXPECT_EQ(configurationScreen->getParent(), fixture.controller().getContentContainer());
  EXPECT_FALSE(eula->getParent()) << "the licence leaves when the configuration opens";

  // A copy of the loaded configuration marked as configured plays the user's "Done" without
  // clicking through the screen.
  Configuration accepted = fixture.configuration();
  accepted.configured = true;
  configurationScreen->accepted.emit(accepted);
  fixture.waitFor([&] { return fixture.controller().getMode() == modes::idle; });
  EXPECT_EQ(fixture.modes, modeList({modes::loading, modes::eula, modes::configuration, modes::idle}));
  EXPECT_TRUE(boost::filesystem::exists(configurationFilePath()));
  EXPECT_TRUE(fixture.controller().isStartupComplete());
  EXPECT_FALSE(configurationScreen->getParent());

  // stop keeps the sandbox, so the configuration file written above is still there and the second
  // start skips both the licence and the configuration.
  fixture.stop();
  fixture.modes.clear();
  fixture.startToIdle();
  EXPECT_EQ(fixture.modes, modeList({modes::loading, modes::idle}));
}

TEST(StartupFlow, FirstRunConfigurationThatCannotBeSavedStaysWithTheErrorShown) {
  ControllerFixture fixture;
  fixture.start();
  fixture.waitFor([&] { return fixture.controller().getMode() == modes::eula; });
  auto eula = fixture.controller().showEula();
  eula->accepted.emit(*eula);
  auto screen = fixture.controller().showConfiguration(true);
  // A folder where the file goes: the configuration cannot be written.
  boost::filesystem::create_directories(configurationFilePath());
  // The user ticks VST, unticks VST3 and presses "Done".
  const auto row = [&](const std::wstring& name) {
    // Finds a row by its checkbox caption; it yields end() when no row matches, which is why both
    // rows are asserted before they are dereferenced.
    return std::find_if(screen->getRows().begin(), screen->getRows().end(),
                        [&](const auto& candidate) { return candidate->getCheckbox()->text == name; });
  };
  ASSERT_NE(row(L"VST"), screen->getRows().end());
  ASSERT_NE(row(L"VST3"), screen->getRows().end());
  fixture.click(*(*row(L"VST"))->getCheckbox());
  fixture.click(*(*row(L"VST3"))->getCheckbox());
  fixture.click(*screen->getAcceptButton());

  // The failed write is reported once, as an error the user sees, and the screen stays in place
  // with the in-memory configuration unchanged.
  ASSERT_EQ(fixture.reports.size(), 1u);
  EXPECT_EQ(fixture.reports[0].second, L"Unable to save the configuration");
  EXPECT_TRUE(fixture.controller().isErrorShown());
  EXPECT_EQ(fixture.controller().getMode(), modes::configuration);
  EXPECT_EQ(screen->getParent(), fixture.controller().getContentContainer());
  EXPECT_FALSE(fixture.configuration().configured);
  // Start-up does not go on with the defaults: no session request, no check.
  EXPECT_FALSE(test::pumpMainLoopUntil(
      [&] { return fixture.controller().getMode() != modes::configuration || fixture.scans > 0; },
      std::chrono::seconds(1)));
  // The one-second pump above found neither a mode change nor a scan; no session request confirms
  // that start-up really stopped at the screen.
  EXPECT_EQ(requestCount(fixture.sandbox(), "data/getSession"), 0u);
  EXPECT_EQ(fixture.scans, 0);
  EXPECT_EQ(fixture.controller().getMode(), modes::configuration);
  fixture.savePng(test::renderPath("first_run_configuration_not_saved.png"));

  // Once the obstacle is gone, "Ok" and "Done" again carry on with the choice.
  boost::filesystem::remove(configurationFilePath());
  // The dialog is searched from the UI root, since it sits in its own host and not under the
  // configuration screen.
  auto dialog = test::findErrorDialog(fixture.controller().getUI()->getRoot());
  ASSERT_TRUE(dialog);
  // Its details name where the failure arose, for support to read.
  const std::wstring details = dialog->getDetailsLabel()->getText();
  // The details carry the bracketed source location of the failing action and never that of the
  // error helper header.
  EXPECT_NE(details.find(L"[ screens/installer/InstallerControllerActions.cpp:"), std::wstring::npos) << details;
  EXPECT_EQ(details.find(L"Error.h"), std::wstring::npos) << details;
  fixture.click(*dialog->getOkButton());
  // The test drops its own reference before dismissal is awaited; the condition serves a frame on
  // every check so the update pass runs while waiting.
  dialog.reset();
  fixture.waitFor([&] {
    fixture.frame();
    return !fixture.controller().isErrorShown();
  });
  fixture.click(*screen->getAcceptButton());
  fixture.waitFor([&] { return fixture.controller().getMode() == modes::idle; });
  // Still one report: the second "Done" saved without error.
  EXPECT_EQ(fixture.reports.size(), 1u);
  ASSERT_TRUE(fixture.configuration().findFormat(PluginFormatType::vst3));
  // The VST3 untick from before the failure survives the retry, so the user's choice is what gets
  // saved, not the defaults.
  EXPECT_FALSE(fixture.configuration().findFormat(PluginFormatType::vst3)->enabled);
  EXPECT_TRUE(boost::filesystem::is_regular_file(configurationFilePath()));
}

TEST(StartupFlow, OnlineIndexRequestsTheSessionThenClaimsTheFirstInstallId) {
  ControllerFixture fixture;
  fixture.writeConfiguration();
  fixture.sandbox().server().clearRequests();
  // An empty id, two install ids and an update flag: only the first id is expected to be claimed.
  fixture.startToIdle({L"[]", L"[first]", L"[second]", L"--update"});
  const auto requests = fixture.sandbox().server().requests();
  std::vector<std::string> api;
  for (const auto& request : requests) {
    // rfind with position 0 is a prefix test; e.g. "data/getSession" passes,
    // "files/releases/index.json" does not.
    if (request.path.rfind("data/", 0) == 0) api.push_back(request.path + "?" + request.query);
  }
  ASSERT_EQ(api.size(), 2u);
  EXPECT_EQ(api[0].rfind("data/getSession?", 0), 0u);
  EXPECT_EQ(api[1].rfind("data/claimInstall?", 0), 0u);
  EXPECT_NE(api[1].find("first"), std::string::npos);
  // The second id never reaches the server: one claim per start.
  EXPECT_EQ(api[1].find("second"), std::string::npos);
  // A claim took part: the arguments are not queued, so "--update" opens nothing.
  EXPECT_EQ(fixture.controller().getMode(), modes::idle);
}

TEST(StartupFlow, LocalCopyOfTheIndexSendsNoRequestsAndQueuesTheArguments) {
  ControllerFixture fixture;
  fixture.writeConfiguration();
  // The online start stores the release index in the download cache that the offline start below
  // reads.
  fixture.startToIdle();  // fills the download cache
  fixture.stop();
  fixture.sandbox().server().clearRequests();
  fixture.modes.clear();
  // true makes the server unreachable, so the cached index stands in and the arguments are queued
  // instead of being handled at session time.
  fixture.start({L"--update", L"[ab]"}, true);
  fixture.waitFor([&] { return fixture.controller().getMode() == modes::update; });
  EXPECT_TRUE(fixture.controller().getRepository()->indexFromLocalCopy());
  EXPECT_EQ(requestCount(fixture.sandbox(), "data/getSession"), 0u);
  // The install id among the queued arguments is claimed through the queue;
  // the installation check after the claim returns to the idle list.
  const int scans = fixture.scans;
  fixture.waitFor([&] { return fixture.scans == scans + 1; });
  EXPECT_EQ(requestCount(fixture.sandbox(), "data/claimInstall"), 1u);
  // The queue runs after idle is reached: "--update" opens the update screen, and the check after
  // the claim returns to idle.
  EXPECT_EQ(fixture.modes, modeList({modes::loading, modes::idle, modes::update, modes::idle}));
}

TEST(StartupFlow, FailedReloadIsReportedAsBlockingAndKeepsTheOverlay) {
  ControllerFixture fixture;
  fixture.writeConfiguration();
  // The server answers the release index with a 404, so the reload fails.
  fixture.sandbox().server().script("files/releases/index.json", R"({"status": 404})");
  fixture.start();
  // Waits for two reports since both the repository and the waiting start-up report the same
  // failure.
  fixture.waitFor([&] { return fixture.reports.size() >= 2; });
  // Reported by the repository and by the start-up that waited for it, not
  // by the executor that ran it as well.
  ASSERT_EQ(fixture.reports.size(), 2u);
  EXPECT_EQ(fixture.reports[0], std::make_pair(Severity::Blocking, std::wstring(L"Could not load plugin information.")));
  EXPECT_EQ(fixture.reports[1].first, Severity::Blocking);
  EXPECT_TRUE(fixture.controller().isErrorShown());
  EXPECT_EQ(fixture.controller().getMode(), modes::loading);
  EXPECT_TRUE(fixture.controller().getLoadingOverlay()->isVisible());
  // The dialog's layer lies above the overlay.
  const auto& children = fixture.controller().getUI()->getRoot()->getChildren();
  // At least four root children are needed before indexing; the overlay at index 2 leaves the
  // dialog's layer above it.
  ASSERT_GE(children.size(), 4u);
  EXPECT_EQ(children[2], fixture.controller().getLoadingOverlay());
  // Start-up never got past the index, so no installation check ran.
  EXPECT_EQ(fixture.scans, 0);
}

TEST(StartupFlow, ProblemsFoundAtStartOpenTheRepairScreenAndTheNextCheckGoesIdle) {
  ControllerFixture fixture;
  fixture.writeConfiguration();
  // The scripted scan reports problems, sending start-up to the repair screen instead of idle.
  fixture.scanFindsProblems = true;
  fixture.start({L"--update"});
  fixture.waitFor([&] { return fixture.controller().getMode() == modes::repair; });
  EXPECT_FALSE(fixture.controller().isStartupComplete());
  // The queued "--update" was dropped by the poll in mode 11.
  fixture.scanFindsProblems = false;
  // With the scan now clean, the check switches to idle synchronously and completes start-up,
  // without pumping the loop.
  fixture.controller().checkInstallation();
  EXPECT_EQ(fixture.controller().getMode(), modes::idle);
  EXPECT_TRUE(fixture.controller().isStartupComplete());
}

TEST(StartupFlow, OldProductBundleAtStartEndsOnTheRepairScreenAndDoneGoesToTheList) {
  ControllerFixture fixture;
  fixture.writeConfiguration();
  // The program's own repair scan runs over the sandbox, so the planted bundle below is what it
  // finds.
  fixture.realScans = true;
  // An old product bundle without a readable property list.
  test::writeFile(
      fixture.sandbox().root().path("usr/local/lib/vst3/Tuttipak.vst3/Contents/Info.plist"), "");
  fixture.start();
  fixture.waitFor([&] { return fixture.controller().getMode() == modes::repair; });
  EXPECT_FALSE(fixture.controller().isStartupComplete());
  EXPECT_TRUE(fixture.shown(L"Potential issues found."));
  EXPECT_TRUE(fixture.shown(L"Uninstall old Tuttipak files"));
  fixture.savePng(test::renderPath("repair_screen_at_start.png"));

  // The search is limited to the repair screen, so "Done" is found there and not on some other
  // component.
  const auto done = fixture.shown(L"Done", fixture.controller().showFixScreen());
  ASSERT_TRUE(done);
  fixture.click(*done);
  EXPECT_EQ(fixture.controller().getMode(), modes::idle);
  EXPECT_TRUE(fixture.controller().isStartupComplete());
  EXPECT_FALSE(fixture.shown(L"Potential issues found."));
  // Idle shows the main list, found by one of the catalogue's plug-in names.
  EXPECT_TRUE(fixture.shown(L"Echo Lane")) << "the list is shown";
}

TEST(StartupFlow, SecondDoneOnTheFirstRunDoesNotRequestTheSessionAgain) {
  ControllerFixture fixture;
  // The session request stalls, so the first-run screen is still up.
  fixture.sandbox().server().script("data/getSession", R"({"stall_before_headers": true, "stall_seconds": 3})");
  // restoringValueOf puts the retry limit back when the scope ends, so setting it to 0 affects
  // only this test.
  const auto retryLimit = test::restoringValueOf(detail::retryLimit);
  detail::retryLimit = 0;
  // The install id is passed at start so the claim that follows the session can be counted.
  fixture.start({L"[claimed]"});
  fixture.waitFor([&] { return fixture.controller().getMode() == modes::eula; });
  auto eula = fixture.controller().showEula();
  eula->accepted.emit(*eula);
  auto screen = fixture.controller().showConfiguration(true);
  Configuration accepted = fixture.configuration();
  accepted.configured = true;
  screen->accepted.emit(accepted);
  // A second accept while the stalled session request is still pending must not start another one.
  screen->accepted.emit(accepted);
  fixture.waitFor([&] { return fixture.controller().getMode() == modes::idle; });
  // Exactly one session request and one claim despite the double accept.
  EXPECT_EQ(requestCount(fixture.sandbox(), "data/getSession"), 1u);
  EXPECT_EQ(requestCount(fixture.sandbox(), "data/claimInstall"), 1u);
}

TEST(Controller, AnUnreadableConfigurationFileIsAFirstRun) {
  // The file lives in the shared data folder: a broken one, or one that
  // another account wrote or may change (it could send this account's
  // installs into a folder of its own), is a first run.
  const std::string deep = R"({"vst_enabled": "true", "x": )" + std::string(200000, '{');
  // Well-formed content that sends VST3 installs into another folder; it is planted in the
  // ownership and permission cases, where only the file's ownership or mode makes it unacceptable.
  const std::string valid = R"({"vst3_enabled": "true", "vst3_path": "/tmp/theirs"})";
  struct Case {
    std::string name;
    std::function<void(const std::string&)> plant;
    bool needsRoot = false;
  };
  // Each case plants a different unacceptable file; only the ownership change needs root.
  const std::vector<Case> cases = {
      {"truncated", [](const std::string& file) { test::writeFile(file, "{ \"au_enabled\": tru"); }},
      {"nested too deeply", [&](const std::string& file) { test::writeFile(file, deep); }},
      {"a FIFO", [](const std::string& file) { ASSERT_EQ(mkfifo(file.c_str(), 0666), 0); }},
      {"another account's",
       [&](const std::string& file) {
         test::writeFile(file, valid);
         // Giving the file to a different uid and gid needs privileges, hence the needsRoot flag
         // on this case.
         ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
       },
       true},
      {"writable by others",
       [&](const std::string& file) {
         test::writeFile(file, valid);
         // Mode 0666 makes the file writable by every account.
         ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Root-only cases are skipped silently here; the SKIP below reports the skip after the other
    // cases have run.
    if (c.needsRoot && !test::runsAsRoot()) continue;
    // A fresh fixture per case gives each planted file its own sandbox.
    ControllerFixture fixture;
    c.plant(configurationFilePath());
    ASSERT_NO_THROW(fixture.start());
    // Reaching the licence means the bad file was treated as a first run.
    fixture.waitFor([&] { return fixture.controller().getMode() == modes::eula; });
    EXPECT_FALSE(fixture.configuration().configured);
    const std::wstring log = readLogFile();
    EXPECT_NE(log.find(L"could not be read"), std::wstring::npos);
    // The log names both the failure and the file's path.
    EXPECT_NE(log.find(utf8ToWide(configurationFilePath())), std::wstring::npos);
  }
  SKIP_UNLESS_ROOT("to give a file to another account");
}

TEST(Controller, ResetSessionArgumentMustMatchExactly) {
  struct Case {
    std::vector<std::wstring> arguments;
    bool reset;
  };
  // The flag given twice still resets; a plural or a change of case does not, so only exact
  // matches count.
  for (const Case& c : {Case{{L"--resetSession", L"--resetSession"}, true}, Case{{L"--resetSessions"}, false},
                        Case{{L"--ResetSession"}, false}}) {
    ControllerFixture fixture;
    fixture.writeConfiguration();
    // A stored session with a known id, reloaded so the process-wide session holds it before
    // start.
    test::writeFile(sessionFilePath(), R"({"id": "kept", "users": []})");
    Session::get()->reload();
    ASSERT_EQ(Session::get()->id(), L"kept");
    fixture.start(c.arguments, true);
    // A reset leaves the session id empty; the first argument names the case when this fails.
    EXPECT_EQ(Session::get()->id().empty(), c.reset) << wideToUtf8(c.arguments[0]);
  }
}

TEST(Controller, WindowIsTitledSizedAndCentred) {
  ControllerFixture fixture;
  fixture.writeConfiguration();
  fixture.start();
  EXPECT_EQ(fixture.window().title, L"Corvalynth Installer");
  EXPECT_EQ(fixture.window().icon, L"installer.ico");
  EXPECT_EQ(fixture.window().type, platform::UIWindow::Normal);
  EXPECT_EQ(fixture.window().flags, platform::UIWindow::Resizable);
  const gfx::ISize& size = fixture.controller().getUI()->getSurfaceSize();
  // The surface is 1425 by 675 UI units.
  EXPECT_EQ(size.width, 1425);
  EXPECT_EQ(size.height, 675);
  // Closing the window ends the event loop.
  fixture.window().closeRequested.emit(fixture.window());
  EXPECT_FALSE(fixture.window().isCreated());
  EXPECT_EQ(fixture.stops, 1);
}

TEST(SetMode, SameModeFiresNothingAndKeepsTheSelection) {
  ControllerFixture fixture;
  fixture.startToIdle();
  ui::InstallerController& controller = fixture.controller();
  controller.setMode(modes::installSelection);
  // Entering the install selection fills the main screen's selection; it is asserted non-empty so
  // the comparison below means something.
  const auto selected = controller.getMainScreen()->getSelection();
  ASSERT_FALSE(selected.empty());
  const std::size_t announced = fixture.modes.size();
  // Setting the current mode again announces nothing and keeps the selection as it was.
  controller.setMode(modes::installSelection);
  EXPECT_EQ(fixture.modes.size(), announced);
  EXPECT_EQ(controller.getMainScreen()->getSelection(), selected);
  controller.setMode(modes::uninstallSelection);
  // Switching to uninstall selection clears the selection.
  EXPECT_TRUE(controller.getMainScreen()->getSelection().empty());
}

TEST(SetMode, SwitchingRemovesTheOtherModesScreen) {
  ControllerFixture fixture;
  fixture.startToIdle();
  ui::InstallerController& controller = fixture.controller();
  auto settings = controller.showConfiguration(false);
  // Asking again for an open configuration screen returns the same object.
  EXPECT_EQ(controller.showConfiguration(false), settings) << "an open screen is returned as it is";
  auto update = controller.showUpdateScreen();
  EXPECT_EQ(controller.getMode(), modes::update);
  // Opening the update screen detaches the configuration screen and hides the main list.
  EXPECT_FALSE(settings->getParent());
  EXPECT_EQ(update->getParent(), controller.getContentContainer());
  EXPECT_FALSE(controller.getMainScreen()->isLaidOut());
  // The update screen's done signal returns to idle, detaches it and lays the main list out again.
  update->done.emit(*update);
  EXPECT_EQ(controller.getMode(), modes::idle);
  EXPECT_FALSE(update->getParent());
  EXPECT_TRUE(controller.getMainScreen()->isLaidOut());
}

TEST(SetMode, ListenerMayChangeTheModeInsideTheEvent) {
  ControllerFixture fixture;
  fixture.startToIdle();
  ui::InstallerController& controller = fixture.controller();
  // The listener is connected with an owner object that lives for the whole test.
  auto owner = boost::make_shared<int>(0);
  controller.modeChanged.connect(owner, [&](InstallerMode mode) {
    // Setting the mode from inside the announcement of working must leave the controller idle.
    if (mode == modes::working) controller.setMode(modes::idle);
  });
  // A queued task keeps the main list from ending the work by itself.
  fixture.recordingExecutor->recorded.push_back(boost::make_shared<test::PendingTask>());
  fixture.modes.clear();
  controller.setMode(modes::working);
  EXPECT_EQ(controller.getMode(), modes::idle);
  // Both changes are announced, in the order they happened.
  EXPECT_EQ(fixture.modes, modeList({modes::working, modes::idle}));
}

// Sends messages through the channel as a second instance does.
void sendMessages(const std::vector<std::vector<std::wstring>>& messages) {
  NamedPipe pipe;
  // Opens the write end of the instance channel, as a second instance does.
  pipe.openAt(instanceChannelPath(), NamedPipeMode::write);
  // Each message is one encoded argument list.
  for (const auto& arguments : messages) pipe.write(ui::encodeForwardedArguments(arguments));
  // Polls every 5 ms until the pipe has left its opening state, up to the event wait limit, before
  // waiting for the bytes to be sent.
  test::pollUntil([&] { return pipe.state() != NamedPipeState::opening; }, test::eventWaitLimit(),
                  std::chrono::milliseconds(5));
  // Fails with the pipe's own error text when sending does not finish in time.
  ASSERT_TRUE(pipe.waitUntilSent(test::eventWaitLimit())) << wideToUtf8(pipe.errorText());
}

void sendForwarded(const std::vector<std::wstring>& arguments) {
  sendMessages({arguments});
}

TEST(ForwardedCommandLines, OnlyExactArgumentsActInTheIdleList) {
  ControllerFixture fixture;
  fixture.writeConfiguration();
  fixture.startToIdle();
  ui::InstallerController& controller = fixture.controller();
  // The first instance's channel must be waiting for a writer before anything is sent.
  fixture.waitFor([&] { return fixture.instancePipe->state() == NamedPipeState::opening; });
  fixture.sandbox().server().clearRequests();
  const int activations = fixture.window().activations;
  const int scans = fixture.scans;

  // Only the exact "[ab]" leads to a claim; the empty id, "[a]", the one with a leading space, the
  // wrong-case flag and the empty argument all do nothing.
  sendForwarded({L"[]", L"[a]", L"[ab]", L" [ab]", L"--Update", L""});
  // A successful claim is followed by the installation check, which enters the
  // idle list again: waited for here, so that it cannot close the update
  // screen opened below.
  fixture.waitFor([&] { return fixture.scans == scans + 1; });
  const auto claims = fixture.sandbox().server().requestsFor("data/claimInstall");
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_NE(claims[0].query.find("ab"), std::string::npos) << claims[0].query;
  EXPECT_EQ(controller.getMode(), modes::idle);
  // One message raises the window once.
  EXPECT_EQ(fixture.window().activations, activations + 1);

  // Outside the idle list the arguments are dropped, the window still raised.
  fixture.recordingExecutor->recorded.push_back(boost::make_shared<test::PendingTask>());
  controller.setMode(modes::working);
  sendForwarded({L"--update"});
  // Two activations in all: the window is raised even though the arguments are dropped.
  fixture.waitFor([&] { return fixture.window().activations == activations + 2; });
  fixture.recordingExecutor->recorded.clear();
  controller.setMode(modes::idle);
  // The dropped "--update" is not replayed once idle again: polling leaves the mode idle.
  controller.pollMessages();
  EXPECT_EQ(controller.getMode(), modes::idle);

  // In idle the same message now opens the update screen.
  sendForwarded({L"--update"});
  fixture.waitFor([&] { return controller.getMode() == modes::update; });
}

TEST(ForwardedCommandLines, TwoMessagesAreHandledOnTwoPolls) {
  ControllerFixture fixture;
  fixture.writeConfiguration();
  fixture.startToIdle();
  fixture.waitFor([&] { return fixture.instancePipe->state() == NamedPipeState::opening; });
  fixture.sandbox().server().clearRequests();
  const int activations = fixture.window().activations;
  // The first poll opens the update screen; the second finds the mode no
  // longer idle and drops the install id instead of claiming it.
  sendMessages({{L"--update"}, {L"[xy]"}});
  // Two activations show that both messages were read.
  fixture.waitFor([&] { return fixture.window().activations == activations + 2; });
  EXPECT_EQ(fixture.controller().getMode(), modes::update);
  EXPECT_EQ(requestCount(fixture.sandbox(), "data/claimInstall"), 0u);
}

// Second instances started one right after another, each with its own write
// end that opens, sends and closes, all reach the first instance: the channel
// stays open for the next one while the main loop is not even running.
TEST(ForwardedCommandLines, SecondInstancesOneRightAfterAnotherAllGetThrough) {
  ControllerFixture fixture;
  fixture.writeConfiguration();
  fixture.startToIdle();
  fixture.waitFor([&] { return fixture.instancePipe->state() == NamedPipeState::opening; });
  fixture.sandbox().server().clearRequests();

  // Each id is three characters, which the extraction below depends on.
  const std::vector<std::string> ids = {"id1", "id2", "id3", "id4"};
  for (const std::string& id : ids) sendForwarded({L"[" + utf8ToWide(id) + L"]"});
  // Waits until all four claims have arrived, each from its own write end.
  fixture.waitFor([&] { return requestCount(fixture.sandbox(), "data/claimInstall") == ids.size(); });
  std::vector<std::string> claimed;
  for (const auto& claim : fixture.sandbox().server().requestsFor("data/claimInstall")) {
    const std::size_t at = claim.query.find("install_id=");
    // 11 is the length of "install_id=" and 3 that of an id: for "install_id=id3&..." this yields
    // "id3".
    if (at != std::string::npos) claimed.push_back(claim.query.substr(at + 11, 3));
  }
  // Sorted, since only which ids were claimed is checked and not their order.
  std::sort(claimed.begin(), claimed.end());
  EXPECT_EQ(claimed, ids);
}

TEST(ConfigurationChange, OnlyFolderOrEnabledChangesReinstallTheAffectedPlugins) {
  ControllerFixture fixture;
  fixture.writeConfiguration();
  // The core, two plug-ins and the content bank are installed at one release before the start.
  fixture.install({L"core", L"echolane", L"glasspad", L"tidebank"}, L"1.1.0");
  fixture.startToIdle();
  ui::InstallerController& controller = fixture.controller();

  struct Case {
    const char* name;
    std::function<void(Configuration&)> edit;
    bool reinstalls;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Configuration&) {}, false},
      {"start menu only", [](Configuration& c) { c.startMenu = !c.startMenu; }, false},
      {"VST2 switched on",
       [](Configuration& c) {
         for (auto& f : c.formats) {
           if (f.type == PluginFormatType::vst2) f.enabled = true;
         }
       },
       true},
      {"VST3 folder moved",
       [](Configuration& c) {
         for (auto& f : c.formats) {
           if (f.type == PluginFormatType::vst3) f.folder += "/Moved";
         }
       },
       true},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty queue in idle, since a reinstalling case leaves the
    // controller working with tasks queued.
    fixture.recordingExecutor->recorded.clear();
    controller.setMode(modes::idle);
    Configuration edited = fixture.configuration();
    c.edit(edited);
    controller.onConfigurationChanged(edited);
    // The edited configuration is saved in every case, including those that queue nothing.
    EXPECT_EQ(Configuration::load(configurationFilePath()).startMenu, edited.startMenu) << c.name;
    const auto& queued = fixture.recordingExecutor->recorded;
    if (!c.reinstalls) {
      EXPECT_TRUE(queued.empty()) << c.name;
      EXPECT_EQ(controller.getMode(), modes::idle) << c.name;
      continue;
    }
    // A reinstall enters the working mode.
    EXPECT_EQ(controller.getMode(), modes::working) << c.name;
    // Uninstalls of the core, Echo Lane and Glass Pad, then their installs in
    // the same order; the content bank gets no task.
    std::vector<std::wstring> order;
    for (const auto& task : queued) {
      const std::wstring text = task->statusText();
      if (text.rfind(L"Installing ", 0) != 0 && text.rfind(L"Uninstalling ", 0) != 0) continue;
      if (text.find(L"additional files") != std::wstring::npos) continue;  // the shared support package
      // Consecutive tasks with the same status collapse: two in a row saying "Installing Echo
      // Lane..." count once.
      if (order.empty() || order.back() != text) order.push_back(text);
    }
    EXPECT_EQ(order, (std::vector<std::wstring>{L"Uninstalling Driftcell...", L"Uninstalling Echo Lane...",
                                                L"Uninstalling Glass Pad...", L"Installing Driftcell...",
                                                L"Installing Echo Lane...", L"Installing Glass Pad..."}))
        << c.name;
  }
}

TEST(ConfigurationChange, WithoutCoreOnlySaves) {
  ControllerFixture fixture;
  fixture.writeConfiguration();
  // Only a plug-in is installed, without the core.
  fixture.install({L"glasspad"}, L"1.1.0");
  fixture.startToIdle();
  Configuration edited = fixture.configuration();
  for (auto& f : edited.formats) {
    if (f.type == PluginFormatType::vst3) f.folder += "/Moved";
  }
  // Without the core a moved VST3 folder queues nothing.
  fixture.controller().onConfigurationChanged(edited);
  EXPECT_TRUE(fixture.recordingExecutor->recorded.empty());
  EXPECT_EQ(folders(fixture.configuration()), folders(edited));
  // The new folders are kept both in memory and in the written file.
  EXPECT_EQ(folders(Configuration::load(configurationFilePath())), folders(edited));
}

TEST(ConfigurationChange, UnwritableFileIsReportedAndChangesNothing) {
  ControllerFixture fixture;
  fixture.writeConfiguration();
  fixture.install({L"core", L"echolane"}, L"1.1.0");
  fixture.startToIdle();
  const Configuration before = fixture.configuration();
  // A folder in the file's place cannot be replaced by the new file.
  boost::filesystem::remove(configurationFilePath());
  // A directory with a child at the file's path, so the save cannot put the new file there.
  boost::filesystem::create_directories(configurationFilePath() + "/blocked");
  Configuration edited = before;
  for (auto& f : edited.formats) {
    if (f.type == PluginFormatType::vst2) f.enabled = true;
  }
  fixture.controller().onConfigurationChanged(edited);
  // Both the change handler and a direct save try to write, so each reports once.
  fixture.controller().saveConfiguration(edited);
  EXPECT_EQ(fixture.reports.size(), 2u);
  EXPECT_TRUE(fixture.recordingExecutor->recorded.empty());
  EXPECT_EQ(folders(fixture.configuration()), folders(before));
  // The in-memory configuration keeps VST2 disabled when the save fails.
  EXPECT_EQ(fixture.configuration().findFormat(PluginFormatType::vst2)->enabled, false);
  // No work is started: the mode stays idle.
  EXPECT_EQ(fixture.controller().getMode(), modes::idle);
}

TEST(Repair, ReinstallRunsTheCheckAndEntersWorkingEvenWhenEmpty) {
  ControllerFixture fixture;
  fixture.writeConfiguration();
  fixture.install({L"core", L"echolane"}, L"1.1.0");
  fixture.startToIdle();
  const int scans = fixture.scans;
  fixture.modes.clear();
  // An empty list still runs one installation check and announces working before returning to
  // idle.
  fixture.controller().reinstallPlugins({});
  EXPECT_EQ(fixture.scans, scans + 1);
  EXPECT_TRUE(fixture.recordingExecutor->recorded.empty());
  // With nothing queued the main list ends the work inside its announcement.
  EXPECT_NE(std::find(fixture.modes.begin(), fixture.modes.end(), modes::working), fixture.modes.end());
  EXPECT_EQ(fixture.controller().getMode(), modes::idle);

  // Back in idle before the second reinstall.
  fixture.controller().setMode(modes::idle);
  fixture.controller().reinstallPlugins({fixture.repository().findPlugin(L"echolane")});
  EXPECT_FALSE(fixture.recordingExecutor->recorded.empty());
  // Reinstalling one plug-in through this call queues only installs: every status begins with
  // "Installing".
  for (const auto& task : fixture.recordingExecutor->recorded) {
    EXPECT_EQ(task->statusText().rfind(L"Installing", 0), 0u) << wideToUtf8(task->statusText());
  }
}

}  // namespace
}  // namespace corvalynth
