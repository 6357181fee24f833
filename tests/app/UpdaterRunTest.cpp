// The self-update's decision and its progress window in this process, for
// what the built program cannot show from outside.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <functional>
#include <vector>

#include "app/Updater.h"
#include "app/UpdaterProgress.h"
#include "desktop/headless/HeadlessWindow.h"
#include "foundation/logging/ErrorHandler.h"
#include "foundation/logging/Logging.h"
#include "foundation/loop/ApplicationLoop.h"
#include "foundation/process/SingleInstanceLock.h"
#include "foundation/process/StartupInfo.h"
#include "privileged/CommandClient.h"
#include "screens/installer/InstallerEnvironment.h"
#include "tests/app/ProgramRunner.h"
#include "tests/support/MainLoop.h"
#include "tests/support/ZipBuilder.h"
#include "ui/core/UI.h"
#include "ui/widgets/Label.h"

namespace corvalynth {
namespace {

// The package's path under the sandbox's web folder; the constructor writes the zip there and the
// slow-check tests script the server's stalls for this same path.
constexpr char kPackage[] = "files/Corvalynth Installer.zip";

// A sandbox in which the self-update decides on a relaunch that cannot
// start: the server's newer package, which becomes the copy in the data
// folder, holds an executable whose interpreter is nowhere. The run then
// goes on in this process, with the single-instance lock taken again.
class UpdaterRun {
 public:
  // The package says 9.9.9 and its executable's first line names an interpreter that does not
  // exist, so the relaunch of the copy made from it cannot start and the run has to go on in this
  // process.
  UpdaterRun() : lock(boost::make_shared<SingleInstanceLock>()) {
    test::ZipBuilder()
        .file("Contents/Info.plist",
              "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>Corvalynth Installer</string>"
              "<key>CFBundleShortVersionString</key><string>9.9.9</string></dict></plist>")
        .file("Contents/MacOS/Corvalynth Installer", "#!/nonexistent/interpreter\n", 0755)
        .write(sandbox.www() + "/" + kPackage);
    // The lock is held before the run, as a first instance holds it; the first test checks that it
    // is held again after the failed relaunch.
    if (lock->lock()) lock->releaseWaiters();
    // Set to match the held lock; the first test checks that the failed relaunch leaves it true.
    startupInfo->firstInstance = true;
    // Every window the self-update opens is a headless one kept in `windows`, so the tests can
    // count the windows and read their title, size and state after the run.
    ui::installerEnvironment().createWindow = [this] {
      windows.push_back(boost::make_shared<platform::HeadlessWindow>());
      return windows.back();
    };
  }

  // Runs the interactive self-update; `whileRunning` is asked every 10 ms
  // while its loop runs, until it answers false.
  bool run(std::function<bool()> whileRunning = [] { return false; }) {
    // The poller lives only for this call, so `whileRunning` is asked only while runUpdater's loop
    // runs.
    test::LoopPoller poller(std::move(whileRunning));
    return runUpdater(false, boost::make_shared<ErrorHandler>(), startupInfo, lock, commandClient);
  }

  test::InstallerSandbox sandbox;
  // Members are set up before the constructor body runs, so `saved` is the factory as it was
  // before the body replaced createWindow, and it goes back when the fixture is destroyed.
  test::ScopedRestore environment{[saved = ui::installerEnvironment()] { ui::installerEnvironment() = saved; }};
  boost::shared_ptr<SingleInstanceLock> lock;
  boost::shared_ptr<StartupInfo> startupInfo = boost::make_shared<StartupInfo>();
  boost::shared_ptr<CommandClient> commandClient = boost::make_shared<CommandClient>();
  std::vector<boost::shared_ptr<platform::HeadlessWindow>> windows;
};

// Returns null when the root has no children or when its first child is not an UpdaterProgress;
// callers dereference the result without a check.
boost::shared_ptr<UpdaterProgress> progressOf(const platform::HeadlessWindow& window) {
  const auto& children = window.getUI()->getRoot()->getChildren();
  return children.empty() ? nullptr : boost::dynamic_pointer_cast<UpdaterProgress>(children.front());
}

// With no stall, the check ends before Updater::kWindowDelayMs, so no window is made; the log
// shows the relaunch was tried and that the web version was then taken in this process.
TEST(UpdaterRun, AfterAFailedRelaunchTheLockIsTakenAgainAndAQuickCheckShowsNoWindow) {
  UpdaterRun run;

  EXPECT_TRUE(run.run());
  const std::wstring log = readLogFile();
  EXPECT_NE(log.find(L":INFO] Relaunching new version...\n"), std::wstring::npos) << log;
  EXPECT_NE(log.find(L":INFO] Updating installer from web version\n"), std::wstring::npos) << log;
  EXPECT_TRUE(run.lock->isLocked());
  EXPECT_TRUE(run.startupInfo->firstInstance);
  EXPECT_TRUE(run.windows.empty());
}

TEST(UpdaterRun, ASlowCheckShowsTheProgressWindowAfterASecondAndTheDecisionClosesIt) {
  UpdaterRun run;
  // Only the first request for the package stalls before its headers; "times": 1 lets any later
  // request through.
  run.sandbox.server().script(kPackage, R"({"stall_before_headers": true, "times": 1})");
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration shownAfter{};
  boost::shared_ptr<platform::HeadlessWindow> shown;
  std::wstring text;
  gfx::ISize size;
  // Polling goes on until a window exists; then the window's state is recorded and the loop keeps
  // going until releaseStalls reports that it let a stalled request go.
  const bool continues = run.run([&] {
    if (run.windows.empty()) return true;
    shown = run.windows.front();
    shownAfter = std::chrono::steady_clock::now() - start;
    text = progressOf(*shown)->getLabel()->getText();
    size = shown->getUI()->getSurfaceSize();
    // The stalled download is let go: the check ends with the package.
    return run.sandbox.server().releaseStalls() == 0;
  });

  EXPECT_TRUE(continues);
  ASSERT_EQ(run.windows.size(), 1u);
  EXPECT_GE(shownAfter, std::chrono::milliseconds(Updater::kWindowDelayMs));
  EXPECT_EQ(shown->type, platform::UIWindow::Borderless);
  EXPECT_EQ(shown->flags, platform::UIWindow::NoFlags);
  EXPECT_EQ(shown->title, L"Corvalynth Installer");
  EXPECT_EQ(shown->icon, L"winicons/win32.ico");
  EXPECT_GE(shown->activations, 1);
  EXPECT_EQ(text, L"Checking for updates...");
  EXPECT_EQ(size.width, 400);
  EXPECT_EQ(size.height, 65);
  EXPECT_FALSE(shown->isCreated()) << "the decision closes the window";
  const std::wstring log = readLogFile();
  // 592137 is 9.9.9 packed one byte per part: 0x090909 = 9×65536 + 9×256 + 9.
  EXPECT_NE(log.find(L":INFO] Web version:      592137\n"), std::wstring::npos) << log;
}

TEST(UpdaterRun, ClosingTheProgressWindowEndsTheRunBeforeTheDecision) {
  UpdaterRun run;
  // With no "times", every request for the package stalls, so the check cannot end on its own.
  run.sandbox.server().script(kPackage, R"({"stall_before_headers": true})");
  const bool continues = run.run([&] {
    if (run.windows.empty()) return true;
    // Emitting closeRequested acts as the user closing the window; answering false stops the
    // polling.
    run.windows.front()->closeRequested.emit(*run.windows.front());
    return false;
  });
  EXPECT_FALSE(continues);
  ASSERT_EQ(run.windows.size(), 1u);
  EXPECT_FALSE(run.windows.front()->isCreated());
  // The decision writes this line, so its absence shows that the run ended before any decision.
  EXPECT_EQ(readLogFile().find(L"Launched from corvaLynth folder"), std::wstring::npos) << "no decision was made";
}

}  // namespace
}  // namespace corvalynth
