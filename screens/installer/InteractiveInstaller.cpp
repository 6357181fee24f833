/*
 * Starts the windowed installer. It makes the shared configuration, session, repository and usage
 * tester, then either runs the controller and the event loop in the first instance or forwards the
 * arguments to the first instance.
 */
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
  pipe.openAt(instanceChannelPath(), NamedPipeMode::write);
  pipe.write(ui::encodeForwardedArguments(arguments));
  // The sleep keeps this process, and so the pipe's write end, alive while the first instance
  // reads the message.
  std::this_thread::sleep_for(wait);
}

void runInteractiveInstaller(ui::InstallerContext context) {
  context.configuration = boost::make_shared<Configuration>();
  context.session = Session::get();
  context.repository = boost::make_shared<PluginRepository>(context.dataLoader, context.configuration, context.session,
                                                            context.executor, context.errorHandler);
  context.usageTester = boost::make_shared<ui::UsageTester>();

  // The executor stops on every way out, so a failed start leaves no worker.
  struct StopExecutor {
    const boost::shared_ptr<TaskExecutor>& executor;
    // Holds a reference to the context's pointer, so it stops the executor the context holds when
    // the function leaves, after the controller's block has ended.
    ~StopExecutor() { executor->stop(); }
  } stopExecutor{context.executor};

  if (context.startupInfo->firstInstance) {
    // The controller exists only for this block: the event loop runs while it lives, and it is
    // released once runApplication returns.
    boost::shared_ptr<ui::InstallerController> controller(new ui::InstallerController(context));
    runApplication();
  } else {
    forwardToFirstInstance(context.startupInfo->arguments);
  }
}

}  // namespace corvalynth
