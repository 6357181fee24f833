#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_raw.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/logging/ErrorHandler.h"
#include "sdk/src/common/util/Version.h"

namespace corvalynth {

class AffiliateManager;
class AheadFetchingExecutor;
class CommandClient;
class Configuration;
class DataLoader;
class Plugin;
class PluginRepository;
class ServerApi;
class TaskExecutor;
struct StartupInfo;

// The options of the "--quiet" mode that name a format's folder, which the
// configuration file does not hold.
inline constexpr const wchar_t* kFolderOptions[] = {L"--vst2Path", L"--auPath", L"--aaxPath"};

// The "--quiet" mode: installs or removes the plug-ins named on the command
// line, or refreshes the account session, without a window, on the calling
// (main) thread. Every error reported through the error handler makes the
// run fail; a blocking one stops it.
class UnattendedInstaller : public boost::enable_shared_from_raw {
 public:
  UnattendedInstaller(boost::shared_ptr<ErrorHandler> errorHandler, boost::shared_ptr<TaskExecutor> executor,
                      boost::shared_ptr<ServerApi> serverApi, boost::shared_ptr<AffiliateManager> affiliateManager,
                      boost::shared_ptr<StartupInfo> startupInfo, boost::shared_ptr<CommandClient> commandClient,
                      boost::shared_ptr<DataLoader> dataLoader);
  UnattendedInstaller(const UnattendedInstaller&) = delete;
  UnattendedInstaller& operator=(const UnattendedInstaller&) = delete;

  // The exit code: 0, or 1 when anything failed; then the first failure's
  // message goes to standard error in one line.
  int run();

  void onError(Severity severity, const Error& error);
  std::wstring argumentValue(const std::wstring& option) const;
  boost::shared_ptr<Configuration> configurationFromArguments() const;
  // The named plug-ins in the order first named, each once; unknown names
  // are reported.
  std::vector<boost::shared_ptr<Plugin>> pluginsFromArguments(const PluginRepository& repository);

 private:
  int result() const { return errorReported_ ? 1 : 0; }
  int runAction();
  int sync();
  int install(const boost::shared_ptr<PluginRepository>& repository, PackedVersion version,
              std::vector<boost::shared_ptr<Plugin>> plugins);
  int uninstall(std::vector<boost::shared_ptr<Plugin>> plugins);

  // Set by a blocking report and kept: a later report of a lesser failure
  // does not let the run go on.
  bool blockingReported_ = false;
  bool errorReported_ = false;
  std::optional<Error> firstError_;
  boost::shared_ptr<ErrorHandler> errorHandler_;
  boost::shared_ptr<TaskExecutor> executor_;
  boost::shared_ptr<ServerApi> serverApi_;
  boost::shared_ptr<AffiliateManager> affiliateManager_;
  boost::shared_ptr<StartupInfo> startupInfo_;
  boost::shared_ptr<CommandClient> commandClient_;
  boost::shared_ptr<DataLoader> dataLoader_;
  // Collects the plug-ins' tasks, runs them through `executor_` with each
  // next package fetched ahead, and reports each that failed.
  boost::shared_ptr<AheadFetchingExecutor> runner_;
};

}  // namespace corvalynth
