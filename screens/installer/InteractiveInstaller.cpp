#include "screens/installer/InteractiveInstaller.h"

#include <boost/make_shared.hpp>
#include <thread>

#include "foundation/loop/ApplicationLoop.h"
#include "foundation/process/StartupInfo.h"
#include "foundation/tasks/TaskExecutor.h"
#include "privileged/NamedPipe.h"
#include "repository/Configuration.h"
#include "repository/PluginRepository.h"
#include "screens/diagnostics/UsageTester.h"
#include "screens/installer/ForwardedArguments.h"
#include "screens/installer/InstallerController.h"
#include "server/Session.h"

namespace corvalynth {

void forwardToFirstInstance(const std::vector<std::wstring>& arguments, std::chrono::milliseconds wait) {
  NamedPipe pipe;
  pipe.open(kInstanceChannelName, NamedPipeMode::write);
  pipe.write(ui::encodeForwardedArguments(arguments));
  std::this_thread::sleep_for(wait);
}

void runInteractiveInstaller(const boost::shared_ptr<ErrorHandler>& errorHandler,
                             const boost::shared_ptr<ServerApi>& serverApi,
                             const boost::shared_ptr<TaskExecutor>& executor,
                             const boost::shared_ptr<StartupInfo>& startupInfo,
                             const boost::shared_ptr<AffiliateManager>& affiliateManager,
                             const boost::shared_ptr<NamedPipe>& instanceChannel,
                             const boost::shared_ptr<CommandClient>& commandClient,
                             const boost::shared_ptr<DataLoader>& dataLoader) {
  auto configuration = boost::make_shared<Configuration>();
  boost::shared_ptr<Session> session = Session::get();
  auto repository = boost::make_shared<PluginRepository>(dataLoader, configuration, session, executor, errorHandler);
  auto usageTester = boost::make_shared<ui::UsageTester>();

  // The executor stops on every way out, so a failed start leaves no worker.
  struct StopExecutor {
    const boost::shared_ptr<TaskExecutor>& executor;
    ~StopExecutor() { executor->stop(); }
  } stopExecutor{executor};

  if (startupInfo->firstInstance) {
    boost::shared_ptr<ui::InstallerController> controller(
        new ui::InstallerController(errorHandler, serverApi, executor, startupInfo, affiliateManager, instanceChannel,
                                    configuration, session, repository, usageTester, commandClient, dataLoader));
    runApplication();
  } else {
    forwardToFirstInstance(startupInfo->arguments);
  }
}

}  // namespace corvalynth
