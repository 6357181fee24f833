/*
 * The constructor wires errors, loads the configuration, starts the instance-channel handling and
 * the repository reload, builds the window, then enters the start-up flow. Each show* method
 * returns an already open screen, or switches the mode and fills the content area with a new
 * screen. setMode closes every modal screen that does not belong to the new mode. At most one
 * error dialog is shown at a time, and it is tracked weakly.
 */
#include "screens/installer/InstallerController.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "foundation/logging/Logging.h"
#include "foundation/process/StartupInfo.h"
#include "platform/UIWindow.h"
#include "privileged/NamedPipe.h"
#include "repository/PluginRepository.h"
#include "screens/diagnostics/DiagScreen.h"
#include "screens/diagnostics/FixScreen.h"
#include "screens/installer/ConfigurationScreen.h"
#include "screens/installer/ErrorDialog.h"
#include "screens/installer/EulaScreen.h"
#include "screens/installer/LoadingOverlay.h"
#include "screens/installer/MainScreen.h"
#include "screens/installer/TopBar.h"
#include "screens/installer/UpdateScreen.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/Session.h"
#include "ui/core/StyleKeys.h"
#include "ui/core/TextStylePresets.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"
#include "ui/widgets/LabelMap.h"
#include "ui/widgets/PopupHost.h"

namespace corvalynth::ui {

namespace {

// The darkened grey at half opacity that disabled parts are drawn through.
const ColorMatrix kDimmedMatrix = {0.15f, 0.295f, 0.055f, 0, 0,  //
                                   0.15f, 0.295f, 0.055f, 0, 0,  //
                                   0.15f, 0.295f, 0.055f, 0, 0,  //
                                   0,     0,      0,      0.5f, 0};

// The configuration file's contents. The file lives in the data folder that
// every account shares, so one that cannot be read (broken, nested too
// deeply, not a regular file) counts as no configuration: the first-run
// screens show and their save replaces it.
Configuration loadConfigurationFile(const std::string& path) {
  // Only std::exception is caught; other exceptions propagate out of the constructor.
  try {
    return Configuration::load(path);
  } catch (const std::exception& e) {
    logWarning(L"The configuration file \"" + utf8ToWide(path) + L"\" could not be read (" + utf8ToWide(e.what()) +
               L"); starting as on a first run.");
    return Configuration();
  }
}

}  // namespace

InstallerController::InstallerController(const InstallerContext& installerContext)
    : context(installerContext), environment(installerEnvironment()) {
  context.errorHandler->errorEvent.then(token(), this, &InstallerController::onError);
  configurationPath = configurationFilePath();
  *context.configuration = loadConfigurationFile(configurationPath);
  // The session is reset before the start-up flow can use it.
  if (hasArgument(context.startupInfo->arguments, L"--resetSession")) Session::reset();
  pollTimer.fired.then(token(), this, &InstallerController::onPollTimer);
  instanceChannelActivity.event->then(token(), [this] { onInstanceChannelActivity(); });
  // The pipe's handler only triggers the callback; the real work runs in onInstanceChannelActivity
  // through the callback's event.
  context.instancePipe->setActivityHandler([activity = &instanceChannelActivity] { activity->trigger(); });
  pollTimer.start(200, false);
  // The release index loads while the window opens; its end is handled in
  // the start-up flow (no event is delivered before the main loop runs).
  context.repository->reload();
  // The window must exist before the start-up flow shows any screen.
  initUi();
  enterStartupFlow();
}

InstallerController::~InstallerController() {
  // The handler points into instanceChannelActivity, which dies with the controller, so it is
  // cleared first.
  context.instancePipe->setActivityHandler({});
}

// Both token() and self() need the controller to be owned by a boost::shared_ptr already, as the
// header requires, even inside the constructor.
EventOwner InstallerController::token() {
  return boost::shared_from_raw(this);
}

boost::shared_ptr<InstallerController> InstallerController::self() {
  return boost::shared_from_raw(this);
}

void InstallerController::initUi() {
  ui = boost::make_shared<UI>();
  const boost::shared_ptr<UIComponent>& root = ui->getRoot();
  root->setFixedSize(1425, 675);
  root->setContentSize(1000, 400);
  root->setBackgroundColor(0xFF000000);
  root->setConstrainChildren(true);

  // Both checks throw, so a controller always ends up with an open window.
  if (!environment.createWindow) throw std::logic_error("No window back end for the installer window");
  boost::shared_ptr<platform::UIWindow> newWindow = environment.createWindow();
  newWindow->create(platform::UIWindow::Normal, platform::UIWindow::Resizable, nullptr, ui);
  // Without a display nothing could ever close the loop: the start ends here.
  if (!newWindow->isCreated()) throw std::runtime_error("The installer window could not be opened (no display?)");
  newWindow->setTitle(L"Corvalynth Installer");
  newWindow->setIcon(L"installer.ico");
  newWindow->center();
  newWindow->closeRequested.then(token(), this, &InstallerController::closeWindow);
  // The application stops only when the environment provides a stop function.
  newWindow->closed.then(token(), [this] {
    if (environment.stopApplication) environment.stopApplication();
  });
  newWindow->activate();
  window = newWindow;
  labelMap = labelMapFromEnvironment(ui);

  root->setStyle<styles::TextColor>(0xFFFFFFFF);
  root->setStyle<styles::TextColorHover>(0xFF969696);
  root->setStyle<styles::MainBackgroundColor>(0xFF8D8D8D);
  root->setStyle<styles::EncoderColor>(0xFFA4A4A4);
  // Each colour channel becomes 0.15R + 0.295G + 0.055B and alpha is halved: white (1, 1, 1) turns
  // into grey 0.5 at half opacity.
  root->setStyle<styles::DisabledColorMatrix>(kDimmedMatrix);
  StyleCollection typeFace;
  typeFace.set<styles::TextTypeFace>(L"Helvetica");
  root->setStyles(typeFace);
  root->setStyles(largeEmphasisStyle());

  // This runs before any screen exists: every slot is empty and mainScreen is null, so only the
  // mode is recorded and modeChanged is emitted.
  setMode(modes::loading);

  auto topBar = boost::make_shared<TopBar>(self(), context.repository);
  topBar->setHorizontalSizing(SizingFill);
  root->addChild(topBar);

  auto content = boost::make_shared<UIComponent>();
  content->anchorAll(54, 0, 0, 0);
  mainScreen =
      boost::make_shared<MainScreen>(self(), context.commandClient, context.configuration, context.repository,
                                     context.executor, context.dataLoader, context.usageTester, context.errorHandler);
  mainScreen->setHorizontalSizing(SizingFill);
  mainScreen->setVerticalSizing(SizingFill);
  content->addChild(mainScreen);
  contentContainer = content;
  root->addChild(content);

  loadingOverlay = makeLoadingOverlay();
  root->addChild(loadingOverlay);
}

void InstallerController::onError(Severity severity, const Error& error) {
  // Errors reported while a dialog is open are dropped, not queued.
  if (isErrorShown()) return;
  // A Blocking error makes the dialog fatal, so it has no Ok button.
  auto dialog = boost::make_shared<ErrorDialog>(error, severity == Severity::Blocking);
  errorDialog = dialog;
  // The overlay holds the dialog; the controller keeps only a weak pointer, so isErrorShown turns
  // false once the dialog is gone.
  PopupHost::createOverlay(ui->getRoot(), dialog, 0, 0x80000000);
}

void InstallerController::closeWindow() {
  if (window) window->close();
}

void InstallerController::setMode(InstallerMode newMode) {
  // Screens are closed even when the mode itself does not change, so re-setting the current mode
  // still removes screens of other modes.
  const auto closeUnless = [&](auto& slot, InstallerMode slotMode) {
    if (newMode == slotMode || !slot) return;
    slot->removeFromParent();
    slot.reset();
  };
  closeUnless(configurationScreen, modes::configuration);
  closeUnless(eulaScreen, modes::eula);
  closeUnless(diagScreen, modes::diagnostics);
  closeUnless(fixScreen, modes::repair);
  closeUnless(updateScreen, modes::update);

  // An unchanged mode emits nothing and leaves the main list's selection alone.
  if (newMode == mode) return;
  mode = newMode;
  modeChanged.emit(newMode);
  if (mainScreen) {
    // Entering installSelection selects every entry; any other mode clears the selection.
    if (newMode == modes::installSelection) {
      mainScreen->selectAll();
    } else {
      mainScreen->clearSelection();
    }
  }
}

namespace {

// Adds an opened screen to the content area, filling it.
template <typename Screen>
void placeScreen(const boost::shared_ptr<Screen>& screen, UIComponent& contentContainer) {
  // The screen is anchored to all edges of the content area, so it covers the main screen.
  screen->anchorAll(0);
  contentContainer.addChild(screen);
}

}  // namespace

boost::shared_ptr<EulaScreen> InstallerController::showEula() {
  // An open screen is returned without switching the mode again.
  if (eulaScreen) return eulaScreen;
  setMode(modes::eula);
  auto screen = boost::make_shared<EulaScreen>();
  eulaScreen = screen;
  placeScreen(screen, *contentContainer);
  return screen;
}

boost::shared_ptr<ConfigurationScreen> InstallerController::showConfiguration(bool firstRun) {
  if (configurationScreen) return configurationScreen;
  setMode(modes::configuration);
  boost::shared_ptr<ConfigurationScreen> screen;
  // The first-run form has no Cancel, so only `accepted` is wired, and it saves. The settings form
  // applies its changes through onConfigurationChanged and rechecks the installation on Cancel.
  // Both forms edit a copy of the shared configuration.
  if (firstRun) {
    screen = boost::make_shared<ConfigurationScreen>(L"Hello!", L"Done", *context.configuration, false);
    screen->accepted.then(token(), this, &InstallerController::saveConfiguration);
  } else {
    screen = boost::make_shared<ConfigurationScreen>(L"Settings", L"Apply", *context.configuration, true);
    screen->closed.then(token(), this, &InstallerController::checkInstallation);
    screen->accepted.then(token(), this, &InstallerController::onConfigurationChanged);
  }
  configurationScreen = screen;
  placeScreen(screen, *contentContainer);
  return screen;
}

boost::shared_ptr<FixScreen> InstallerController::showFixScreen() {
  if (fixScreen) return fixScreen;
  setMode(modes::repair);
  auto screen = boost::make_shared<FixScreen>(self(), context.repository, context.commandClient, context.configuration,
                                              context.dataLoader);
  // Finishing the repair screen reruns the installation check, as do the update and diagnostics
  // screens.
  screen->done.then(token(), this, &InstallerController::checkInstallation);
  fixScreen = screen;
  placeScreen(screen, *contentContainer);
  return screen;
}

boost::shared_ptr<UpdateScreen> InstallerController::showUpdateScreen() {
  if (updateScreen) return updateScreen;
  setMode(modes::update);
  auto screen = boost::make_shared<UpdateScreen>(self(), context.repository, context.usageTester);
  screen->done.then(token(), this, &InstallerController::checkInstallation);
  updateScreen = screen;
  placeScreen(screen, *contentContainer);
  return screen;
}

boost::shared_ptr<DiagScreen> InstallerController::showDiagScreen() {
  if (diagScreen) return diagScreen;
  setMode(modes::diagnostics);
  auto screen = boost::make_shared<DiagScreen>(context.session, context.repository, context.configuration);
  screen->done.then(token(), this, &InstallerController::checkInstallation);
  diagScreen = screen;
  placeScreen(screen, *contentContainer);
  return screen;
}

}  // namespace corvalynth::ui
