// The windowed installer on the real folders, as an ordinary account: the
// built program on a private X server, in the private mount namespace of
// RealMachine.h, driven by real pointer clicks at the places of its label map.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "foundation/process/StartupInfo.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/app/ProgramRunner.h"
#include "tests/app/ProgramWindow.h"
#include "tests/app/RealFolderTexts.h"
#include "tests/app/RealMachine.h"
#include "tests/app/RealMachineWindow.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/XWindows.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;
using test::chooseToInstall;
using test::gone;
using test::openUpdateScreen;
using test::passTheFirstStart;
using test::startWindow;

// The first start, then `plugin` installed by a click on "Install"; whether
// the window said it was done.
bool installOnFirstStart(test::ProgramWindow& window, const std::string& plugin) {
  if (!passTheFirstStart(window)) return false;
  const auto installButton = chooseToInstall(window, plugin);
  if (!installButton) return false;
  window.screenshot("real-folders-chosen");
  return window.clickUntil(*installButton, gone(window, "1 plugins selected for installation.")) &&
         window.waitFor("label", "Done!");
}

// First start: licence, formats (VST added to VST3), a plug-in installed by
// clicks into the system's folders through the elevation launcher, quit;
// the second start goes straight to the main list, which knows the plug-in.
TEST_F(RealFolders, AnOrdinaryAccountInstallsInTheWindowAndStartsAgain) {
  test::VirtualDisplay display;
  const test::Account& account = test::musician();
  auto window = startWindow(*machine, account);
  ASSERT_TRUE(installOnFirstStart(*window, "Echo Lane")) << window->diagnostics();
  window->screenshot("real-folders-installed");
  for (const char* installed :
       {"/usr/local/lib/vst3/Corvalynth/EchoLane.vst3", "/usr/local/lib/vst/Corvalynth/EchoLane.vst",
        "/opt/corvalynth/Driftcell.core", "/opt/corvalynth/dependencies/CorvaRuntime"}) {
    EXPECT_TRUE(fs::is_directory(installed)) << installed << window->diagnostics();
  }
  // The configuration is root's, which every account reads and only root
  // changes: the privileged copy wrote it.
  const auto configuration = test::ownershipOf("/opt/corvalynth/corvaLynth.conf");
  ASSERT_TRUE(configuration);
  EXPECT_EQ(configuration->owner, 0u);
  EXPECT_EQ(configuration->mode, 0644u);
  EXPECT_EQ(window->close(), 0) << window->diagnostics();

  // Started again: no licence, no formats; the main list at once.
  window = startWindow(*machine, account);
  ASSERT_TRUE(window->waitFor("label", "Update"));
  ASSERT_TRUE(window->waitFor("label", "Echo Lane"));
  EXPECT_TRUE(window->find("label", "Accept").empty());
  // The list fades in after it is laid out: the sample for a person to look
  // at is taken once it has.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  window->screenshot("real-folders-second-start");
  EXPECT_EQ(window->close(), 0) << window->diagnostics();
}

// The demo's window, as an ordinary account opens it in a sandbox of its
// own: the licence, the formats and a plug-in installed by clicks, with no
// password asked (the launcher is never started); what is root's on the
// real folders, the core, the support files, the factory presets and the
// configuration, is the account's in its sandbox.
TEST_F(RealFolders, AnOrdinaryAccountInstallsInTheDemosWindowWithoutAPassword) {
  test::VirtualDisplay display;
  const test::Account& account = test::musician();
  const test::AccountSandbox sandbox = test::AccountSandbox::madeBy(account);
  const std::size_t asked = machine->elevationRequests().size();
  auto window = startWindow(*machine, account, sandbox.environment());
  ASSERT_TRUE(installOnFirstStart(*window, "Echo Lane")) << window->diagnostics()
                                                         << test::readFile(sandbox.data() + "corvaLynth.log");
  window->screenshot("sandbox-installed");
  EXPECT_EQ(window->close(), 0) << window->diagnostics();
  EXPECT_EQ(machine->elevationRequests().size(), asked);
  for (const std::string& installed :
       {sandbox.root() + "/usr/local/lib/vst3/Corvalynth/EchoLane.vst3", sandbox.data() + "Driftcell.core",
        sandbox.data() + "dependencies/CorvaRuntime", sandbox.data() + "presets/echolane/Factory Presets",
        sandbox.data() + "corvaLynth.conf"}) {
    const auto ownership = test::ownershipOf(installed);
    ASSERT_TRUE(ownership) << installed << test::readFile(sandbox.data() + "corvaLynth.log");
    EXPECT_EQ(ownership->owner, account.uid) << installed;
  }
  EXPECT_FALSE(fs::exists("/usr/local/lib/vst3"));
}

// A plug-in's factory presets stay when it is uninstalled. Another account
// then installs it in the window: its install finds them what the package
// holds and keeps them, root's as they are, and the plug-in's bundles come
// with them.
TEST_F(RealFolders, AnotherAccountInstallsInTheWindowAPlugInWhosePresetsOneAccountInstalled) {
  test::VirtualDisplay display;
  for (const char* action : {"install", "uninstall"}) {
    const test::ProgramResult result = machine->run(test::secondMusician(), test::unattendedRun(action, "Echo Lane"));
    ASSERT_EQ(result.exitCode, 0) << result.output << machine->log();
  }
  const std::string factoryPresets = "/opt/corvalynth/presets/echolane/Factory Presets";
  ASSERT_TRUE(fs::is_directory(factoryPresets));
  const test::HeldFile installedBefore(factoryPresets);

  auto window = startWindow(*machine, test::musician());
  ASSERT_TRUE(installOnFirstStart(*window, "Echo Lane")) << window->diagnostics();
  for (const char* installed :
       {"/usr/local/lib/vst3/Corvalynth/EchoLane.vst3", "/usr/local/lib/vst/Corvalynth/EchoLane.vst"}) {
    EXPECT_TRUE(fs::is_directory(installed)) << installed << window->diagnostics();
  }
  EXPECT_TRUE(installedBefore.stillAtItsPath()) << "kept";
  const auto ownership = test::ownershipOf(factoryPresets);
  ASSERT_TRUE(ownership);
  EXPECT_EQ(ownership->owner, 0u);
  EXPECT_EQ(window->close(), 0) << window->diagnostics();
}

// Root's configuration names a folder for root's own runs that the
// account's privileged copy would refuse, and that the account cannot write
// itself. The account's install in the window fails at once, saying why,
// before it fetches a package or starts the copy (the launcher would mark
// that it ran).
TEST_F(RealFolders, AWindowInstallIntoAFolderTheCopyWouldRefuseFailsBeforeFetchingOrAsking) {
  test::VirtualDisplay display;
  const test::Account& account = test::musician();
  const test::ProgramResult first = machine->run(account, test::unattendedRun("install", "Echo Lane"));
  ASSERT_EQ(first.exitCode, 0) << first.output << machine->log();
  test::writeFile("/opt/corvalynth/corvaLynth.conf", R"({"vst3_enabled": "true", "vst3_path": "/usr/local/bin"})");
  const std::string launched = "/tmp/launcher-ran";
  const std::string launcher = test::markingLauncher(launched);
  machine->server().clearRequests();

  auto window = startWindow(*machine, account, {"CORVALYNTH_ELEVATION_LAUNCHER=" + launcher});
  const auto installButton = chooseToInstall(*window, "Glass Pad");
  ASSERT_TRUE(installButton) << window->diagnostics();
  const std::string refusal = test::outsideChange("/usr/local/bin");
  ASSERT_TRUE(window->clickUntil(*installButton, [&] { return machine->log().find(refusal) != std::string::npos; }))
      << window->diagnostics();
  window->screenshot("real-folders-folder-refused");
  for (const test::RequestRecord& request : machine->server().requests()) {
    EXPECT_FALSE(request.path.ends_with(".zip")) << request.path << " was fetched";
  }
  EXPECT_FALSE(fs::exists(launched)) << "the privileged copy was started";
  EXPECT_FALSE(fs::exists("/usr/local/bin/GlassPad.vst3"));
  EXPECT_EQ(window->close(), 0) << window->diagnostics();
}

// Clicks "Show preview versions." until the preview release's row shows
// (`shown`) or goes.
bool togglePreviews(test::ProgramWindow& window, bool shown) {
  const std::string preview = "1.2.0 - Preview";
  const auto box = window.waitFor("label", "Show preview versions.");
  return box && window.clickUntil(*box, shown ? test::shows(window, preview) : gone(window, preview));
}

std::string previewSettingOf(const test::Account& account) {
  return account.home + "/.local/share/corvalynth/installer.conf";
}

// "Show preview versions." is each account's own: the first account's choice
// is not the second's, and the second's click takes and stays (one file in
// the sticky data folder that the first account made could be replaced by no
// other). Each account's choice lies in its own folder, nothing in the data
// folder.
TEST_F(RealFolders, EachAccountKeepsItsOwnChoiceToShowPreviewVersions) {
  test::VirtualDisplay display;
  const test::Account& first = test::musician();
  const test::Account& second = test::secondMusician();
  // Something installed: the top bar offers the update screen.
  const test::ProgramResult installed = machine->run(first, test::unattendedRun("install", "Echo Lane"));
  ASSERT_EQ(installed.exitCode, 0) << installed.output << machine->log();
  auto window = startWindow(*machine, first);
  ASSERT_TRUE(passTheFirstStart(*window)) << window->diagnostics();
  ASSERT_TRUE(openUpdateScreen(*window)) << window->diagnostics();
  ASSERT_TRUE(togglePreviews(*window, true)) << window->diagnostics();
  EXPECT_EQ(window->close(), 0) << window->diagnostics();

  window = startWindow(*machine, second);
  ASSERT_TRUE(openUpdateScreen(*window)) << window->diagnostics();
  ASSERT_TRUE(window->waitFor("label", "1.0.0")) << window->diagnostics();
  EXPECT_TRUE(window->find("label", "1.2.0 - Preview").empty()) << "the first account's choice";
  ASSERT_TRUE(togglePreviews(*window, true)) << window->diagnostics();
  window->screenshot("real-folders-second-account-shows-previews");
  ASSERT_TRUE(togglePreviews(*window, false)) << window->diagnostics();
  EXPECT_EQ(window->close(), 0) << window->diagnostics();

  for (const auto& [account, value] : {std::pair{&first, "true"}, std::pair{&second, "false"}}) {
    const auto ownership = test::ownershipOf(previewSettingOf(*account));
    ASSERT_TRUE(ownership) << account->name;
    EXPECT_EQ(ownership->owner, account->uid);
    EXPECT_EQ(test::readFile(previewSettingOf(*account)),
              std::string("{\n    \"showPreviewVersions\": \"") + value + "\"\n}\n");
  }
  EXPECT_FALSE(fs::exists(test::kRealDataFolder + "installer.conf"));
  EXPECT_EQ(machine->log().find("Could not write settings file"), std::string::npos) << machine->log();
}

// What another account makes at the instance channel's places, in the
// shared "/tmp" as earlier versions named it and (only root could) at the
// account's own place, stops no window start; the channel that cannot be made
// is logged once, not at every try. Once the place is free the channel is
// made there, the account's own, and a second instance finds its first.
TEST_F(RealFolders, PipesOfAnotherAccountAtTheChannelsPlacesStopNoWindow) {
  test::VirtualDisplay display;
  const test::Account& account = test::musician();
  const std::string folder = account.home + "/.local/share/corvalynth";
  const std::string channel = folder + "/." + wideToUtf8(kInstanceChannelName);
  test::runAs(test::secondMusician(), "mkfifo -m 0600 /tmp/com.corvalynth." + wideToUtf8(kInstanceChannelName));
  test::runAs(account, "mkdir -p " + folder);
  ASSERT_EQ(::mkfifo(channel.c_str(), 0600), 0);
  ASSERT_EQ(::chown(channel.c_str(), test::secondMusician().uid, test::secondMusician().uid), 0);

  auto window = startWindow(*machine, account);
  ASSERT_TRUE(window->waitFor("label", "Accept"));
  const std::string failure = "Could not create named pipe. Error: 'File exists'";
  ASSERT_TRUE(window->waitUntil([&] { return test::countOf(machine->log(), failure) > 0; })) << window->diagnostics();
  // Five more tries of the channel.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(test::countOf(machine->log(), failure), 1u) << machine->log();

  fs::remove(channel);
  ASSERT_TRUE(window->waitUntil([&] {
    const auto made = test::ownershipOf(channel);
    return made && made->owner == account.uid && made->mode == 0600;
  })) << window->diagnostics();
  const test::ProgramResult second = machine->run(account, {"--skipUpdate", "--update"});
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(test::countOf(machine->log(), "Another instance is already running"), 1u) << machine->log();
  EXPECT_EQ(window->close(), 0) << window->diagnostics();
}

// The first account's window start while the second account's installer is
// open: a dialog (a top-level window that is none of `others`) says where the
// installer is open, and once it is closed the start ends with 1 without an
// installer window. `sample` names the dialog's picture.
void expectTheWindowStartIsToldInADialog(const test::RealMachine& machine, const std::set<unsigned long>& others,
                                         const std::string& sample) {
  const std::string labelMap = "/tmp/first-account-labels.txt";
  test::ChildProcess start(machine.commandAs(test::musician(), test::RealMachine::executable(), {"--skipUpdate"},
                                            test::desktopEnvironment(labelMap)),
                           false);
  test::XConnection x;
  std::optional<test::XConnection::TopLevel> dialog;
  ASSERT_TRUE(test::pumpMainLoopUntil(
      [&] {
        for (const test::XConnection::TopLevel& window : x.topLevels()) {
          if (window.viewable && window.width > 100 && !others.count(window.id)) dialog = window;
        }
        return dialog.has_value();
      }))
      << machine.log();
  EXPECT_NE(machine.log().find(test::openInAccount(test::secondMusician().name)), std::string::npos) << machine.log();
  // The dialog has drawn itself once its text is in the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  test::saveWindowSample(dialog->id, sample);
  x.requestClose(dialog->id);
  EXPECT_EQ(start.waitFor(), std::optional<int>(1));
  EXPECT_TRUE(!fs::exists(labelMap) || fs::is_empty(labelMap)) << "no installer window";
}

// While another account's unattended install runs (held up at the release
// index), the account's window start shows a dialog that says where the
// installer is open, and ends with 1 once it is closed.
TEST_F(RealFolders, WhileAnotherAccountsInstallerRunsTheWindowStartSaysSoInADialog) {
  test::VirtualDisplay display;
  machine->server().script("files/releases/index.json",
                           R"({"stall_before_headers": true, "stall_seconds": 600, "times": 1})");
  test::ChildProcess other(machine->commandAs(test::secondMusician(), test::RealMachine::executable(),
                                              test::unattendedRun("install", "Echo Lane")),
                           false);
  ASSERT_TRUE(test::pumpMainLoopUntil(
      [&] { return !machine->server().requestsFor("files/releases/index.json").empty(); }))
      << machine->log();

  expectTheWindowStartIsToldInADialog(*machine, {}, "real-folders-open-in-another-account");

  EXPECT_EQ(machine->server().releaseStalls(), 1);
  EXPECT_EQ(other.wait(), 0) << machine->log();
}

// While the second account's installer window is open, the unattended runs
// of the first account and of root install and uninstall; only the first
// account's window start is told, in its dialog, where the installer is open.
TEST_F(RealFolders, WhileAnotherAccountsWindowIsOpenUnattendedRunsGoOn) {
  test::VirtualDisplay display;
  auto others = startWindow(*machine, test::secondMusician());
  ASSERT_TRUE(others->waitFor("label", "Accept"));

  test::expectUnattendedRunsGoOn(*machine);

  std::set<unsigned long> open;
  for (const test::XConnection::TopLevel& window : test::XConnection().topLevels()) open.insert(window.id);
  expectTheWindowStartIsToldInADialog(*machine, open, "real-folders-window-open-in-another-account");
  EXPECT_EQ(others->close(), 0) << others->diagnostics();
}

}  // namespace
}  // namespace corvalynth
