// The windowed installer as the run function starts it, on a headless
// window: closing the window ends the event loop and stops the executor at
// a safe point.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <thread>

#include "foundation/loop/ApplicationLoop.h"
#include "foundation/process/StartupInfo.h"
#include "privileged/CommandClient.h"
#include "privileged/NamedPipe.h"
#include "screens/installer/InstallerEnvironment.h"
#include "screens/installer/InteractiveInstaller.h"
#include "server/AffiliateManager.h"
#include "server/OnlineDataLoader.h"
#include "server/ServerApi.h"
#include "tests/foundation/tasks/FakeTask.h"
#include "tests/screens/installer/ControllerFixture.h"
#include "tests/support/MainLoop.h"

namespace corvalynth {
namespace {

TEST(InteractiveInstaller, ClosingTheWindowCancelsQueuedTasksAndLetsTheRunningStepFinish) {
  test::ControllerFixture fixture;  // sandbox, services and a restored installer environment
  fixture.writeConfiguration();
  boost::shared_ptr<platform::HeadlessWindow> window;
  ui::InstallerEnvironment& environment = ui::installerEnvironment();
  environment.createWindow = [&] { return window = boost::make_shared<platform::HeadlessWindow>(); };
  environment.scanInstallation = [](auto&&...) { return false; };
  environment.hasRepairIssues = [] { return false; };
  environment.stopApplication = [] { stopApplication(); };

  // The running task's step is one unit of work that the stop waits for: it
  // goes on until it sees the cancel, then completes its unit.
  std::atomic<bool> stepStarted{false}, stepCompleted{false};
  auto running = test::makeTask([&](test::FakeTask& self, int) {
    stepStarted = true;
    while (!self.isCancelled()) std::this_thread::yield();
    stepCompleted = true;
    return TaskState::running;  // more steps would follow
  });
  auto queued = test::makeTask(TaskState::done);

  auto errorHandler = boost::make_shared<ErrorHandler>();
  auto executor = boost::make_shared<BackgroundTaskExecutor>(errorHandler);
  auto startupInfo = boost::make_shared<StartupInfo>();
  startupInfo->firstInstance = true;

  bool submitted = false;
  test::LoopPoller user([&] {
    if (!window || !window->isCreated()) return true;
    if (!submitted) {
      executor->submit(running);
      executor->submit(queued);
      submitted = true;
    }
    if (!stepStarted) return true;
    window->closeRequested.emit(*window);  // the user closes the window
    return false;
  });
  runInteractiveInstaller({.errorHandler = errorHandler,
                           .serverApi = boost::make_shared<ServerApi>(),
                           .executor = executor,
                           .startupInfo = startupInfo,
                           .affiliateManager = boost::make_shared<AffiliateManager>(),
                           .instancePipe = boost::make_shared<NamedPipe>(),
                           .commandClient = boost::make_shared<CommandClient>(),
                           .dataLoader = createOnlineDataLoader()});

  ASSERT_TRUE(window);
  EXPECT_FALSE(window->isCreated());
  EXPECT_TRUE(stepCompleted);
  EXPECT_EQ(running->runs, 1) << "no step after the stop";
  EXPECT_EQ(running->state(), TaskState::cancelled);
  EXPECT_EQ(queued->runs, 0);
  EXPECT_TRUE(queued->isCancelled());
}

}  // namespace
}  // namespace corvalynth
