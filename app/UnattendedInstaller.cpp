/*
 * Runs the unattended mode, with no window, on the calling thread: it builds a plug-in repository
 * whose format folders come from the command line, reads the action after "--quiet" and the named
 * plug-ins, then installs, uninstalls or syncs the session. Errors reach it only through the error
 * handler's event, which onError records in three fields. Any recorded error makes result() give
 * 1, and a blocking one makes each step stop at its next check. run wraps runAction and prints the
 * first error's summary to standard error when the exit code is not 0. An install queues every
 * plug-in's tasks on the ahead-fetching runner first, then runs them in per-plug-in batches.
 */
#include "app/UnattendedInstaller.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <chrono>
#include <iostream>

#include "app/AheadFetchingExecutor.h"
#include "foundation/files/DurableWrites.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "foundation/loop/MainThreadPump.h"
#include "foundation/process/StartupInfo.h"
#include "foundation/tasks/TaskExecutor.h"
#include "repository/Configuration.h"
#include "repository/InstallFolderCheck.h"
#include "repository/Plugin.h"
#include "repository/PluginRepository.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/AffiliateManager.h"
#include "server/ServerApi.h"
#include "server/Session.h"

namespace corvalynth {

namespace {
using PluginList = std::vector<boost::shared_ptr<Plugin>>;
}  // namespace

UnattendedInstaller::UnattendedInstaller(boost::shared_ptr<ErrorHandler> errorHandler,
                                         boost::shared_ptr<TaskExecutor> executor,
                                         boost::shared_ptr<ServerApi> serverApi,
                                         boost::shared_ptr<AffiliateManager> affiliateManager,
                                         boost::shared_ptr<StartupInfo> startupInfo,
                                         boost::shared_ptr<CommandClient> commandClient,
                                         boost::shared_ptr<DataLoader> dataLoader)
    : errorHandler_(std::move(errorHandler)),
      executor_(std::move(executor)),
      serverApi_(std::move(serverApi)),
      affiliateManager_(std::move(affiliateManager)),
      startupInfo_(std::move(startupInfo)),
      commandClient_(std::move(commandClient)),
      dataLoader_(std::move(dataLoader)),
      runner_(boost::make_shared<AheadFetchingExecutor>(executor_, errorHandler_)) {
  // Every report made through this handler passes through onError, including those from the
  // repository and plug-in tasks given the same handler.
  errorHandler_->errorEvent.then(boost::shared_from_raw(this), this, &UnattendedInstaller::onError);
}

void UnattendedInstaller::onError(Severity severity, const Error& error) {
  logWarning(error.toText());
  // Only the first error is kept for the one-line message; later ones are only logged.
  if (!errorReported_) firstError_ = error;
  errorReported_ = true;
  // Once set it stays set, so a later recoverable report cannot clear a blocking one.
  blockingReported_ = blockingReported_ || severity == Severity::Blocking;
}

std::wstring UnattendedInstaller::argumentValue(const std::wstring& option) const {
  return corvalynth::argumentValue(startupInfo_->arguments, option);
}

boost::shared_ptr<Configuration> UnattendedInstaller::configurationFromArguments() const {
  auto configuration = boost::make_shared<Configuration>();
  configuration->setFormatFolder(PluginFormatType::vst2, wideToUtf8(argumentValue(L"--vst2Path")));
  configuration->setFormatFolder(PluginFormatType::au, wideToUtf8(argumentValue(L"--auPath")));
  configuration->setFormatFolder(PluginFormatType::aax, wideToUtf8(argumentValue(L"--aaxPath")));
  return configuration;
}

PluginList UnattendedInstaller::pluginsFromArguments(const PluginRepository& repository) {
  PluginList result;
  // The repository is searched once per comma-separated name. The first plug-in, in repository
  // order, whose id, display name or file name equals the name is taken.
  for (const std::wstring& name : split(argumentValue(L"--plugins"), L',', true, true)) {
    const PluginList& plugins = repository.plugins();
    auto found = std::find_if(plugins.begin(), plugins.end(), [&](const boost::shared_ptr<Plugin>& plugin) {
      return plugin->id() == name || plugin->displayName() == name || plugin->fileName() == name;
    });
    if (found == plugins.end()) {
      errorHandler_->report(Severity::Recoverable, Error(L"Unknown plugin: \"" + name + L"\""));
    } else if (std::find(result.begin(), result.end(), *found) == result.end()) {
      result.push_back(*found);
    }
  }
  return result;
}

int UnattendedInstaller::run() {
  const int exitCode = runAction();
  if (exitCode != 0) {
    // The reason in one line for whoever ran us; the log keeps the detail.
    std::wstring reason = firstError_ ? firstError_->toUserText().summary : std::wstring();
    // Keeps the message on one line, for example "Could not\nwrite" becomes "Could not write".
    std::replace(reason.begin(), reason.end(), L'\n', L' ');
    // Used when no error was recorded or its summary is empty.
    if (reason.empty()) reason = L"The unattended run failed.";
    std::cerr << wideToUtf8(reason) << std::endl;
  }
  return exitCode;
}

int UnattendedInstaller::runAction() {
  auto repository = boost::make_shared<PluginRepository>(dataLoader_, configurationFromArguments(), Session::get(),
                                                         executor_, errorHandler_);
  repository->reload();
  // A blocking failure while loading stops the run before any action starts.
  if (blockingReported_) return 1;

  const std::wstring action = argumentValue(L"--quiet");
  // Names are resolved, and unknown ones reported, before the action is chosen. So an unknown name
  // in "--plugins" makes even a successful sync exit with 1 through result().
  PluginList plugins = pluginsFromArguments(*repository);
  const PackedVersion version = repository->latestRelease().version;
  if (action == L"sync") return sync();
  if (action == L"install") return install(repository, version, std::move(plugins));
  if (action == L"uninstall") return uninstall(std::move(plugins));
  errorHandler_->report(Severity::Blocking, Error(L"One of \"install\" or \"uninstall\" should follow --quiet"));
  return 1;
}

int UnattendedInstaller::sync() {
  const boost::shared_ptr<Session> session = Session::get();
  auto request = serverApi_->getSession(session ? session->id() : std::wstring(), affiliateManager_->tag(), true);
  // The request runs on the server API's worker; its transfer ends by
  // itself when the server stops answering (the HTTP layer's time-outs).
  while (request->state() == TaskState::pending || request->state() == TaskState::running) {
    // Pumps the main thread in 100 ms slices while waiting, so work posted to it keeps running
    // until the request leaves the pending and running states.
    pumpMainThread(std::chrono::milliseconds(100));
  }
  // A finished request still gives 1 if an earlier recoverable error was recorded.
  if (request->state() == TaskState::done) return result();
  errorHandler_->report(Severity::Blocking, errorWithCause(L"Failed to sync session.", request->error()));
  return 1;
}

int UnattendedInstaller::install(const boost::shared_ptr<PluginRepository>& repository, PackedVersion version,
                                 PluginList plugins) {
  // Nothing to do, but result() still reflects earlier reports: if every name was unknown, this
  // returns 1.
  if (plugins.empty()) return result();
  const boost::shared_ptr<Plugin> core = repository->corePlugin();
  if (!core) {
    errorHandler_->report(Severity::Blocking, Error(L"Could not find Driftcell in plugin repository."));
  } else {
    // The core goes last, once, also when it was named.
    std::erase(plugins, core);
    plugins.push_back(core);
  }
  // Stops here when the core is missing or the repository load reported a blocking error.
  if (blockingReported_) return 1;
  // A folder the install could only fail in fails it before anything is
  // fetched or administrator rights are asked for.
  if (const std::optional<Error> refused = checkInstallFolders(repository->configuration(), plugins)) {
    errorHandler_->report(Severity::Blocking, *refused);
    return 1;
  }
  // Every plug-in's tasks are made before the first runs, so that all their
  // packages download one after another, without a pause, while the tasks
  // ahead unpack or check what is installed. Waiting tasks hold no file and
  // no package bytes.
  std::vector<std::size_t> taskCounts;  // per plug-in
  for (const boost::shared_ptr<Plugin>& plugin : plugins) {
    // Each plug-in's share of tasks is the growth of the pending count. This relies on
    // Plugin::install only queueing tasks on the runner and not running them.
    const std::size_t before = runner_->pendingCount();
    plugin->install(version, runner_, repository, commandClient_, dataLoader_, errorHandler_);
    taskCounts.push_back(runner_->pendingCount() - before);
  }
  // What the tasks made current is written to the disk once, at the end (or
  // when the run ends early).
  durable::DeferredFlushes flushes;
  for (const std::size_t count : taskCounts) {
    // Runs exactly this plug-in's batch, so a blocking error is noticed between plug-ins.
    runner_->run(count);
    if (blockingReported_) {
      // Drops the queued tasks of the remaining plug-ins so none of them starts.
      runner_->cancelPending();
      return 1;
    }
  }
  // A failed flush is only logged; it does not change the exit code.
  if (const int failure = flushes.close()) {
    logWarning(L"Could not write the installed plug-ins' folders to the disk: " +
               systemErrorText(systemError(failure)));
  }
  return result();
}

int UnattendedInstaller::uninstall(PluginList plugins) {
  for (const boost::shared_ptr<Plugin>& plugin : plugins) {
    plugin->uninstall(runner_, commandClient_);
    // Unlike install, each plug-in's tasks are queued and run before the next plug-in's are made,
    // so a blocking error leaves the later plug-ins untouched.
    runner_->run(runner_->pendingCount());
    if (blockingReported_) return 1;
  }
  return result();
}

}  // namespace corvalynth
