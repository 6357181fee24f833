#pragma once

#include <boost/shared_ptr.hpp>

namespace corvalynth {
class AffiliateManager;
class CommandClient;
class Configuration;
class DataLoader;
class ErrorHandler;
class NamedPipe;
class PluginRepository;
class ServerApi;
class Session;
class TaskExecutor;
struct StartupInfo;
}  // namespace corvalynth

namespace corvalynth::ui {

class UsageTester;

// The long-lived objects the windowed installer works with, made by the run
// function (the first eight) and by runInteractiveInstaller (the rest), or
// by a test. The controller keeps a copy of the bundle, so they live as long
// as it does.
struct InstallerContext {
  boost::shared_ptr<ErrorHandler> errorHandler;
  boost::shared_ptr<ServerApi> serverApi;
  boost::shared_ptr<TaskExecutor> executor;
  boost::shared_ptr<StartupInfo> startupInfo;
  boost::shared_ptr<AffiliateManager> affiliateManager;
  // The read end of the instance channel: command lines forwarded by a
  // second instance.
  boost::shared_ptr<NamedPipe> instancePipe;
  boost::shared_ptr<CommandClient> commandClient;
  boost::shared_ptr<DataLoader> dataLoader;
  boost::shared_ptr<Configuration> configuration;
  boost::shared_ptr<Session> session;
  boost::shared_ptr<PluginRepository> repository;
  boost::shared_ptr<UsageTester> usageTester;
};

}  // namespace corvalynth::ui
