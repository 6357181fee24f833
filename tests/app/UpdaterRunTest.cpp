// The self-update's decision in this process, for what the built program
// cannot show from outside.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "foundation/StartupInfo.h"
#include "app/Updater.h"
#include "foundation/ErrorHandler.h"
#include "foundation/Logging.h"
#include "foundation/ProcessMutex.h"
#include "tests/app/ProgramRunner.h"

namespace corvalynth {
namespace {

TEST(UpdaterRun, AfterAFailedRelaunchTheLockIsTakenAgain) {
  test::InstallerSandbox sandbox;
  sandbox.server().script("files/Corvalynth Installer.zip", R"({"status": 404})");
  // A newer copy that cannot be started: its executable is missing.
  test::writeFile(sandbox.dataFolder() + "Corvalynth Installer.app/Contents/Info.plist",
                  "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>Corvalynth Installer</string>"
                  "<key>CFBundleShortVersionString</key><string>9.9.9</string></dict></plist>");
  auto lock = boost::make_shared<ProcessMutex>(kSingleInstanceLockName);
  ASSERT_TRUE(lock->isLocked());
  lock->releaseWaiters();
  auto startupInfo = boost::make_shared<StartupInfo>();
  startupInfo->firstInstance = true;

  EXPECT_TRUE(runUpdater(false, boost::make_shared<ErrorHandler>(), startupInfo, lock));
  const std::wstring log = readLogFile();
  EXPECT_NE(log.find(L":INFO] Relaunching new version...\n"), std::wstring::npos) << log;
  EXPECT_EQ(log.find(L"Updating installer from this version"), std::wstring::npos) << "an older one copies nothing";
  EXPECT_TRUE(lock->isLocked());
  EXPECT_TRUE(startupInfo->firstInstance);
}

}  // namespace
}  // namespace corvalynth
