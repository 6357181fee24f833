// The unattended "sync" in this process, where the HTTP layer's stall limit
// can be made short.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <chrono>

#include "app/UnattendedInstaller.h"
#include "foundation/logging/ErrorHandler.h"
#include "foundation/logging/Logging.h"
#include "foundation/process/StartupInfo.h"
#include "foundation/tasks/TaskExecutor.h"
#include "privileged/CommandClient.h"
#include "server/AffiliateManager.h"
#include "server/OnlineDataLoader.h"
#include "server/ServerApi.h"
#include "services/Services.h"
#include "tests/app/ProgramRunner.h"
#include "tests/support/ScopedGlobal.h"

namespace corvalynth {
namespace {

TEST(UnattendedSync, AServerThatStopsAnsweringEndsTheRun) {
  test::InstallerSandbox sandbox;
  sandbox.server().script("data/getSession", R"({"stall_before_headers": true, "stall_seconds": 600})");
  // One attempt that stalls for a second is enough to show the end of the run.
  const auto stallTimeout = test::restoringValueOf(detail::stallTimeoutSeconds);
  const auto retryLimit = test::restoringValueOf(detail::retryLimit);
  detail::stallTimeoutSeconds = 1;
  detail::retryLimit = 0;
  initServices();
  int exitCode = -1;
  {
    auto startupInfo = boost::make_shared<StartupInfo>();
    startupInfo->arguments = {L"--quiet", L"sync"};
    UnattendedInstaller installer(boost::make_shared<ErrorHandler>(), boost::make_shared<ImmediateTaskExecutor>(),
                                  boost::make_shared<ServerApi>(), boost::make_shared<AffiliateManager>(),
                                  startupInfo, boost::make_shared<CommandClient>(), createOnlineDataLoader());
    exitCode = installer.run();
  }
  shutdownServices();
  EXPECT_EQ(exitCode, 1);
  EXPECT_NE(readLogFile().find(L"Failed to sync session.\n"), std::wstring::npos);
}

}  // namespace
}  // namespace corvalynth
