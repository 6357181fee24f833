#pragma once

#include <boost/shared_ptr.hpp>

namespace corvalynth {

class AffiliateManager;
class CommandClient;
class DataLoader;
class ErrorHandler;
class NamedPipe;
class ServerApi;
class TaskExecutor;
struct StartupInfo;

// The windowed installer of a run without "--quiet". This build has no
// windowed installer: it says so and returns, and the run ends normally.
void runInteractiveInstaller(const boost::shared_ptr<ErrorHandler>& errorHandler,
                             const boost::shared_ptr<ServerApi>& serverApi,
                             const boost::shared_ptr<TaskExecutor>& executor,
                             const boost::shared_ptr<StartupInfo>& startupInfo,
                             const boost::shared_ptr<AffiliateManager>& affiliateManager,
                             const boost::shared_ptr<NamedPipe>& instanceChannel,
                             const boost::shared_ptr<CommandClient>& commandClient,
                             const boost::shared_ptr<DataLoader>& dataLoader);

}  // namespace corvalynth
