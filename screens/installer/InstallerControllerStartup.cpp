// The start-up flow of the controller and the installation check that every
// modal screen leads back to.
#include <boost/make_shared.hpp>

#include "foundation/process/StartupInfo.h"
#include "foundation/tasks/Task.h"
#include "repository/PluginRepository.h"
#include "screens/installer/ConfigurationScreen.h"
#include "screens/installer/EulaScreen.h"
#include "screens/installer/ForwardedArguments.h"
#include "screens/installer/InstallerController.h"
#include "server/AffiliateManager.h"
#include "server/ServerApi.h"
#include "server/Session.h"
#include "ui/core/Insets.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

void InstallerController::enterStartupFlow() {
  loadingOverlay->setVisibility(Visible);
  auto reload = context.repository->reload();
  reload->finished.connect(token(), [this](Task& task) {
    if (task.state() == TaskState::done) {
      loadingOverlay->setVisibility(Collapsed);
      startupCheckEula();
    } else {
      context.errorHandler->report(Severity::Blocking, task.error());
    }
  });
}

void InstallerController::startupCheckEula() {
  if (context.configuration->configured) {
    startupCheckConfiguration();
    return;
  }
  skipStartupArguments = true;
  showEula()->accepted.then(token(), this, &InstallerController::startupCheckConfiguration);
}

void InstallerController::startupCheckConfiguration() {
  if (context.configuration->configured) {
    startupLoadSession();
    return;
  }
  skipStartupArguments = true;
  showConfiguration(true)->accepted.then(token(), this, &InstallerController::startupConfigurationAccepted);
}

void InstallerController::startupConfigurationAccepted() {
  // The controller's own handler has saved it by now. When the file could not
  // be written, the failure is reported and the first-run screen stays, so
  // nothing is installed with formats the user did not choose.
  if (!context.configuration->configured) return;
  startupLoadSession();
}

void InstallerController::startupLoadSession() {
  // The first-run screen stays while the request runs: a second "Done" must
  // not send the session request and the claim again.
  if (startupSessionStarted) return;
  startupSessionStarted = true;
  if (context.repository->indexFromLocalCopy()) {
    finishStartup();
    return;
  }
  sessionRequest = context.serverApi->getSession(context.session->id(), context.affiliateManager->tag(), false);
  sessionRequest->finished.connect(token(), [this](Task& task) {
    sessionRequest.reset();
    if (task.state() == TaskState::done) context.session->update(static_cast<GetSessionFuture&>(task).session);
    startupCheckForInstallId();
  });
}

void InstallerController::startupCheckForInstallId() {
  std::optional<std::wstring> installId;
  for (const std::wstring& argument : context.startupInfo->arguments) {
    installId = installIdOf(argument);
    if (installId) break;
  }
  if (!installId) {
    finishStartup();
    return;
  }
  skipStartupArguments = true;
  auto claim = context.serverApi->claimInstall(context.session->id(), *installId);
  claim->finished.connect(token(), [this](Task& task) {
    if (task.state() == TaskState::done) context.session->update(static_cast<ClaimInstallFuture&>(task).session);
    finishStartup();
  });
}

void InstallerController::finishStartup() {
  if (!skipStartupArguments) {
    for (const std::wstring& argument : context.startupInfo->arguments) messages.push_back(argument);
  }
  checkInstallation();
  pollMessages();
  pollAgainIfNeeded();
}

void InstallerController::checkInstallation() {
  const bool problemsFound =
      environment.scanInstallation && environment.scanInstallation(context.repository, context.commandClient,
                                                                   context.configuration, context.dataLoader, false);
  if (problemsFound) {
    showFixScreen();
    return;
  }
  startupComplete = true;
  setMode(modes::idle);
}

}  // namespace corvalynth::ui
