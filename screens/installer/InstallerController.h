#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_raw.hpp>
#include <boost/weak_ptr.hpp>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "foundation/logging/ErrorHandler.h"
#include "foundation/loop/ThreadCallback.h"
#include "foundation/loop/Timer.h"
#include "repository/Configuration.h"
#include "screens/diagnostics/RepairController.h"
#include "screens/installer/InstallerContext.h"
#include "screens/installer/InstallerEnvironment.h"
#include "screens/installer/InstallerMode.h"
#include "sdk/src/common/util/EventSlot.h"
#include "sdk/src/common/util/Version.h"

namespace corvalynth {
class GetSessionFuture;
class Plugin;
class PluginRepository;
}  // namespace corvalynth

namespace corvalynth::platform {
class UIWindow;
}

namespace corvalynth::ui {

class ConfigurationScreen;
class DiagScreen;
class ErrorDialog;
class EulaScreen;
class FixScreen;
class LabelMap;
class MainScreen;
class UI;
class UIComponent;
class UpdateScreen;

// The controller of the windowed installer, one per first instance: it owns
// the installer window with its top bar, main list, loading overlay and one
// slot per modal screen, runs the start-up flow, switches between the screens
// by mode, acts on command lines forwarded by a second instance, turns the
// user's choices into tasks and shows reported failures. Create it with new
// and put it under a boost::shared_ptr at once: its subscriptions hold it
// weakly through references taken inside the constructor. Main thread only.
class InstallerController : public boost::enable_shared_from_raw, public RepairController {
 public:
  explicit InstallerController(const InstallerContext& context);
  InstallerController(const InstallerController&) = delete;
  InstallerController& operator=(const InstallerController&) = delete;
  ~InstallerController() override;

  // --- modes and screens ---
  void setMode(InstallerMode newMode);
  InstallerMode getMode() const { return mode; }
  boost::shared_ptr<EulaScreen> showEula();
  // The first-run form ("Hello!", "Done", no Cancel) or the settings form.
  boost::shared_ptr<ConfigurationScreen> showConfiguration(bool firstRun);
  boost::shared_ptr<FixScreen> showFixScreen();
  boost::shared_ptr<UpdateScreen> showUpdateScreen();
  boost::shared_ptr<DiagScreen> showDiagScreen();

  // --- start-up and the installation check ---
  void checkInstallation();
  bool isStartupComplete() const { return startupComplete; }
  // Whether the last repair scan left something to repair.
  bool hasRepairIssues() const { return environment.hasRepairIssues && environment.hasRepairIssues(); }

  // --- forwarded command lines ---
  // Reads one forwarded command line, if any, and re-creates a closed channel.
  void pollMessages();

  // --- errors and the window ---
  void onError(Severity severity, const Error& error);
  void closeWindow();
  bool isErrorShown() const { return !errorDialog.expired(); }

  // --- installation actions ---
  void saveConfiguration(Configuration newConfiguration);
  void onConfigurationChanged(Configuration newConfiguration);
  void reinstallPlugins(const std::set<boost::shared_ptr<Plugin>>& plugins) override;

  // --- releases and the core (InstallerControllerReleases.cpp) ---
  // Queue the install of the "core" plug-in at `version` / its removal;
  // false (and nothing queued) when the repository has no core.
  bool installCore(PackedVersion version);
  bool uninstallCore();
  // Installed plug-ins that `version` has, and those not installed that it
  // has but the installed core's release has not; repository order.
  std::vector<boost::shared_ptr<Plugin>> pluginsToInstallForRelease(PackedVersion version) const;
  // Installed plug-ins that `version` does not have; repository order.
  std::vector<boost::shared_ptr<Plugin>> pluginsMissingFromRelease(PackedVersion version) const;
  // Moves the installation to the release `version`: the core, the plug-ins
  // it adds or updates, the removal of those it lacks; then the working mode.
  // Does nothing without a core plug-in.
  void installRelease(PackedVersion version);
  // Before an install of `plugins` under `configuration` fetches anything or
  // asks for rights: reports a folder the install could only fail in
  // (checkInstallFolders) and says so.
  bool installFoldersRefused(const Configuration& configuration,
                             const std::vector<boost::shared_ptr<Plugin>>& plugins) const;

  // --- parts the screens and tests read ---
  const boost::shared_ptr<UI>& getUI() const { return ui; }
  const boost::shared_ptr<platform::UIWindow>& getWindow() const { return window; }
  const boost::shared_ptr<UIComponent>& getContentContainer() const { return contentContainer; }
  const boost::shared_ptr<UIComponent>& getLoadingOverlay() const { return loadingOverlay; }
  const boost::shared_ptr<MainScreen>& getMainScreen() const { return mainScreen; }
  const boost::shared_ptr<PluginRepository>& getRepository() const { return context.repository; }

  EventSlot<InstallerMode> modeChanged;

 private:
  void onInstanceChannelActivity();
  void onPollTimer();
  // Arms the poll timer while the channel is closed or holds more messages.
  void pollAgainIfNeeded();
  EventOwner token();
  // The controller under the shared ownership the assembly put it in.
  boost::shared_ptr<InstallerController> self();
  void initUi();

  // The start-up steps, in their order.
  void enterStartupFlow();
  void startupCheckEula();
  void startupCheckConfiguration();
  void startupConfigurationAccepted();
  void startupLoadSession();
  void startupCheckForInstallId();
  void finishStartup();

  // Writes the configuration file; reports a failure and answers false.
  bool writeConfigurationFile(const Configuration& newConfiguration);

  // The long-lived objects the controller works with, shared with the run.
  const InstallerContext context;
  InstallerEnvironment environment;
  // A poll follows each message and each close of the instance channel; the
  // timer only spaces out re-creating the channel and reading a backlog.
  Timer pollTimer;
  ThreadCallback instanceChannelActivity;
  boost::shared_ptr<UI> ui;
  boost::shared_ptr<platform::UIWindow> window;
  boost::shared_ptr<UIComponent> contentContainer;
  boost::shared_ptr<ConfigurationScreen> configurationScreen;
  boost::shared_ptr<EulaScreen> eulaScreen;
  boost::shared_ptr<DiagScreen> diagScreen;
  boost::shared_ptr<FixScreen> fixScreen;
  boost::shared_ptr<MainScreen> mainScreen;
  boost::shared_ptr<UpdateScreen> updateScreen;
  boost::shared_ptr<UIComponent> loadingOverlay;
  boost::shared_ptr<GetSessionFuture> sessionRequest;
  std::deque<std::wstring> messages;
  boost::weak_ptr<ErrorDialog> errorDialog;
  std::string configurationPath;
  InstallerMode mode = modes::idle;
  bool skipStartupArguments = false;
  bool startupComplete = false;
  // The first-run configuration was accepted: a second "Done" does not run
  // the rest of the start-up again.
  bool startupSessionStarted = false;

  // --- test seam: the screen map of the labels, written only when asked for ---
  boost::shared_ptr<LabelMap> labelMap;
};

}  // namespace corvalynth::ui
