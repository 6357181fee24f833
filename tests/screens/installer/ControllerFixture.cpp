/*
 * Test fixture that runs the installer controller in a headless window with stubbed environment
 * hooks. `start` wires window creation, installation scans and application stop into the installer
 * environment, and records errors and mode changes. It also sets up a recording executor and a
 * data loader, then builds the repository and the controller. `stop` releases them, and the
 * destructor calls it before shutting services down. Further helpers drive the controller to idle,
 * install plug-ins through a separate repository, and click, read pixels, find shown labels and
 * save PNGs through the UI and the headless window.
 */
#include "tests/screens/installer/ControllerFixture.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdlib>

#include "foundation/files/Resource.h"
#include "foundation/process/StartupInfo.h"
#include "gfx/Image.h"
#include "privileged/CommandClient.h"
#include "privileged/NamedPipe.h"
#include "repository/Plugin.h"
#include "repository/PluginReloadTask.h"
#include "repository/PluginRepository.h"
#include "screens/diagnostics/FixScreen.h"
#include "screens/installer/ConfigurationScreen.h"
#include "screens/installer/ErrorDialog.h"
#include "screens/installer/EulaScreen.h"
#include "sdk/src/common/util/TextUtils.h"
#include "sdk/src/common/util/Version.h"
#include "server/AffiliateManager.h"
#include "server/DataLoader.h"
#include "server/FileFuture.h"
#include "server/OnlineDataLoader.h"
#include "server/ServerApi.h"
#include "server/Session.h"
#include "services/Services.h"
#include "tests/support/HeadlessDriver.h"
#include "tests/support/MainLoop.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"
#include "ui/widgets/Label.h"

namespace corvalynth::test {

// Plug-in reload tasks run on a real background executor. Every other task is only recorded, so
// the test decides what happens to it.
RecordingExecutor::RecordingExecutor(boost::shared_ptr<ErrorHandler> errorHandler)
    : background(boost::make_shared<BackgroundTaskExecutor>(std::move(errorHandler))) {}

void RecordingExecutor::submit(const boost::shared_ptr<InstallerTask>& task) {
  if (boost::dynamic_pointer_cast<PluginReloadTask>(task)) {
    background->submit(task);
  } else {
    recorded.push_back(task);
  }
}

// The background executor is stopped first, then each recorded task, which was never run, is
// cancelled.
void RecordingExecutor::stop() {
  background->stop();
  for (const auto& task : recorded) task->cancel();
}

namespace {

// Serves files from the download cache as the online loader does when the
// server cannot be reached: the download failed, the cached copy stands in.
class UnreachableServerLoader : public DataLoader {
 public:
  UnreachableServerLoader() : queue_(true, 10) {}

  // No requests are served: an empty pointer is returned.
  boost::shared_ptr<HTTPRequestTask> request(const std::wstring&) override { return {}; }
  boost::shared_ptr<FileFuture> loadFile(const std::wstring&, const std::wstring& localName, bool, bool,
                                         const TransferLimits& = {}) override {
    // Every file comes back as a future for its copy in the cache, queued to run. The future
    // reports a failed download, so callers see the cached copy stand in for the server's file.
    auto future = boost::make_shared<CachedCopy>(cacheFilePath(localName));
    queue_.enqueue(future);
    return future;
  }

 private:
  class CachedCopy : public FileFuture {
   public:
    explicit CachedCopy(std::string path) : FileFuture(std::move(path)) {}
    // Always reports a failed download at full progress; running only checks the cached file.
    TaskState downloadState() const override { return TaskState::failed; }
    const Error& downloadError() const override { return error_; }
    float progress() const override { return 1; }
    TaskState run() override { return checkFile(nullptr); }

   private:
    Error error_{L"Could not connect to server"};
  };

  TaskQueue queue_;
};

// The lambda captures the installer environment by value when called. When the returned guard is
// destroyed, it writes that copy back, undoing the hooks `start` installs.
ScopedRestore restoringEnvironment() {
  return ScopedRestore([saved = ui::installerEnvironment()] { ui::installerEnvironment() = saved; });
}

}  // namespace

// A catalogue with the core and one plug-in, whose only release is marked as a preview.
const char* const kPreviewOnlyCatalogue = R"({"plugins": [
    {"id": "core", "displayName": "Driftcell", "fileName": "Driftcell", "formats": ["driftcell"]},
    {"id": "echolane", "displayName": "Echo Lane", "fileName": "EchoLane", "formats": ["au", "vst3"]}],
  "releases": [{"version": "1.0.0", "notes": "Preview.", "preview": true}]})";

// CORVALYNTH_RENDER_DIR wins, then CORVALYNTH_BUILD_DIR, then /tmp. For example, with only the
// build folder set to /b, the name x.png gives /b/x.png.
std::string renderPath(const std::string& name) {
  const char* folder = std::getenv("CORVALYNTH_RENDER_DIR");
  const char* build = std::getenv("CORVALYNTH_BUILD_DIR");
  return std::string(folder ? folder : build ? build : "/tmp") + "/" + name;
}

// Resources are read from the built bundle's Contents/Resources folder.
void useBundleResources() {
  detail::setResourceFolder(builtBundlePath() + "/Contents/Resources");
}

// Pre-order depth-first search: the component itself is checked first and the first dialog found
// is returned. The result is empty when there is none.
boost::shared_ptr<ui::ErrorDialog> findErrorDialog(const boost::shared_ptr<ui::UIComponent>& component) {
  if (auto dialog = boost::dynamic_pointer_cast<ui::ErrorDialog>(component)) return dialog;
  for (const auto& child : component->getChildren()) {
    if (auto dialog = findErrorDialog(child)) return dialog;
  }
  return {};
}

// `environment_` saves the installer environment before `start` replaces its hooks.
ControllerFixture::ControllerFixture() : environment_(restoringEnvironment()) {
  initServices();
  useBundleResources();
  ui::detail::resetRepairScan();
}

// Same setup as the default constructor, with the sandbox built from the given catalogue.
ControllerFixture::ControllerFixture(const std::string& catalogueJson)
    : sandbox_(catalogueJson), environment_(restoringEnvironment()) {
  initServices();
  useBundleResources();
  ui::detail::resetRepairScan();
}

// `stop` runs before services shut down, so the controller and repository are released while the
// services still exist.
ControllerFixture::~ControllerFixture() {
  stop();
  shutdownServices();
  ui::detail::resetRepairScan();
}

void ControllerFixture::start(const std::vector<std::wstring>& arguments, bool offline) {
  ui::InstallerEnvironment& environment = ui::installerEnvironment();
  // The window is kept so that `frame`, `pixel`, `savePng` and `click` can reach it.
  environment.createWindow = [this] {
    window_ = boost::make_shared<platform::HeadlessWindow>();
    return window_;
  };
  // With `realScans`, the FixScreen scan runs and is counted. Otherwise each scan and each issue
  // check just return `scanFindsProblems`.
  if (realScans) {
    environment.scanInstallation = [this](auto&&... scanArguments) {
      ++scans;
      return ui::FixScreen::scan(scanArguments...);
    };
    environment.hasRepairIssues = &ui::FixScreen::hasIssues;
  } else {
    environment.scanInstallation = [this](auto&&...) {
      ++scans;
      return scanFindsProblems;
    };
    environment.hasRepairIssues = [this] { return scanFindsProblems; };
  }
  // Stopping the application is only counted.
  environment.stopApplication = [this] { ++stops; };

  errorHandler = boost::make_shared<ErrorHandler>();
  // Each error is kept as its severity paired with its Message value.
  errorHandler->errorEvent.connect(token_.getToken(), [this](Severity severity, const Error& error) {
    reports.emplace_back(severity, error.value(L"Message"));
  });
  recordingExecutor = boost::make_shared<RecordingExecutor>(errorHandler);
  // `executor` and `recordingExecutor` point to the same object; the repository and controller
  // receive it through `executor`.
  executor = recordingExecutor;
  auto startupInfo = boost::make_shared<StartupInfo>();
  startupInfo->firstInstance = true;
  startupInfo->arguments = arguments;
  boost::shared_ptr<DataLoader> dataLoader;
  // When offline, every file fails to download and is served from the cache.
  if (offline) {
    dataLoader = boost::make_shared<UnreachableServerLoader>();
  } else {
    dataLoader = createOnlineDataLoader();
  }
  instancePipe = boost::make_shared<NamedPipe>();
  configuration_ = boost::make_shared<Configuration>();
  repository_ = boost::make_shared<PluginRepository>(dataLoader, configuration_, Session::get(), executor, errorHandler);
  controller_.reset(new ui::InstallerController({.errorHandler = errorHandler,
                                                 .serverApi = boost::make_shared<ServerApi>(),
                                                 .executor = executor,
                                                 .startupInfo = startupInfo,
                                                 .affiliateManager = boost::make_shared<AffiliateManager>(),
                                                 .instancePipe = instancePipe,
                                                 .commandClient = boost::make_shared<CommandClient>(),
                                                 .dataLoader = dataLoader,
                                                 .configuration = configuration_,
                                                 .session = Session::get(),
                                                 .repository = repository_}));
  // Modes after construction: the loading mode is entered inside it.
  modes.push_back(controller_->getMode());
  controller_->modeChanged.connect(token_.getToken(), [this](ui::InstallerMode mode) { modes.push_back(mode); });
}

void ControllerFixture::stop() {
  // The executor is stopped before the controller, window, repository and pipe are released.
  // `executor` is null when `start` was never called, which is why it is checked.
  if (executor) executor->stop();
  controller_.reset();
  window_.reset();
  repository_.reset();
  instancePipe.reset();
  executor.reset();
  recordingExecutor.reset();
}

// Pumps the main loop until the condition holds. On a timeout it fails the test with the caller's
// file and line, and the returned flag lets the caller stop early.
bool ControllerFixture::waitFor(const std::function<bool()>& condition, std::source_location where) {
  const bool reached = pumpMainLoopUntil(condition);
  EXPECT_TRUE(reached) << "condition not reached, waited for at " << where.file_name() << ":" << where.line();
  return reached;
}

void ControllerFixture::startToIdle(const std::vector<std::wstring>& arguments) {
  start(arguments);
  // Each pump answers whichever screen is in the way: the EULA is accepted, and the configuration
  // is accepted as a copy marked configured. This repeats until the mode is idle.
  waitFor([&] {
    const ui::InstallerMode mode = controller_->getMode();
    if (mode == ui::modes::eula) {
      auto screen = controller_->showEula();
      screen->accepted.emit(*screen);
    } else if (mode == ui::modes::configuration) {
      Configuration accepted = *configuration_;
      accepted.configured = true;
      controller_->showConfiguration(true)->accepted.emit(accepted);
    }
    return controller_->getMode() == ui::modes::idle;
  });
}

// Installs without the fixture's controller: a separate repository reads the configuration from
// disk and uses an immediate executor. Reload must therefore be done by the time it returns, and
// each plug-in must be installed right after its install call.
void ControllerFixture::install(const std::vector<std::wstring>& ids, const std::wstring& version) {
  auto handler = boost::make_shared<ErrorHandler>();
  auto immediate = boost::make_shared<ImmediateTaskExecutor>();
  auto configuration = boost::make_shared<Configuration>(Configuration::load(configurationFilePath()));
  auto loader = createOnlineDataLoader();
  auto repository = boost::make_shared<PluginRepository>(loader, configuration, Session::get(), immediate, handler);
  auto reload = repository->reload();
  ASSERT_EQ(reload->state(), TaskState::done) << reload->error().toText();
  for (const std::wstring& id : ids) {
    auto plugin = repository->findPlugin(id);
    ASSERT_TRUE(plugin) << wideToUtf8(id);
    plugin->install(parseVersion(version), immediate, repository, boost::make_shared<CommandClient>(), loader,
                    handler);
    ASSERT_TRUE(plugin->isInstalled()) << wideToUtf8(id);
  }
}

// Saves a default configuration, marked configured, to the configuration file.
void ControllerFixture::writeConfiguration() {
  Configuration configuration;
  configuration.configured = true;
  configuration.save(configurationFilePath());
}

}  // namespace corvalynth::test

namespace corvalynth::test {

void ControllerFixture::frame() {
  // Serves one frame of 0.016 seconds; the window must exist, so `start` must have created it.
  window_->serveFrame(0.016f);
}

// Updates and serves a frame so bounds are current, moves to the centre in pixels, then presses
// and releases button 0 with an update after each event. For example, bounds at 10,20 of size
// 100x40 at scale 2 give the point 120,80.
void ControllerFixture::click(const ui::UIComponent& component) {
  ui::UI& ui = *controller_->getUI();
  ui.update();
  frame();
  const gfx::Rect bounds = component.getWindowBounds();
  const float scale = ui.getPixelScale();
  ui.mouseMove((bounds.x() + bounds.width() / 2) * scale, (bounds.y() + bounds.height() / 2) * scale);
  ui.update();
  ui.mouseDown(0);
  ui.update();
  ui.mouseUp(0);
  ui.update();
  frame();
}

// x and y are in UI units; they are scaled to surface pixels and truncated toward zero.
gfx::Color ControllerFixture::pixel(float x, float y) {
  frame();
  const float scale = controller_->getUI()->getPixelScale();
  return window_->surface()->getColor(static_cast<int>(x * scale), static_cast<int>(y * scale));
}

// Searches under `under`, or under the UI root when it is null. A label is returned only if it
// belongs to this controller's UI, is visible in the tree and overlaps the root's window bounds;
// otherwise the result is null.
boost::shared_ptr<ui::Label> ControllerFixture::shown(const std::wstring& text,
                                                      const boost::shared_ptr<ui::UIComponent>& under) {
  ui::UI& ui = *controller_->getUI();
  ui.update();
  const auto label = platform::findText(under ? under : ui.getRoot(), text);
  if (!label || label->getUI().get() != &ui || !label->isVisibleInTree()) return {};
  const bool inWindow = label->getWindowBounds().intersects(ui.getRoot()->getWindowBounds());
  return inWindow ? label : nullptr;
}

// Returns false when there is no surface or the encoded PNG is empty. The file is written even
// when the PNG is empty.
bool ControllerFixture::savePng(const std::string& path) {
  frame();
  const auto& surface = window_->surface();
  if (!surface) return false;
  const std::string png = surface->makeImageSnapshot()->encodeToPng();
  writeFile(path, png);
  return !png.empty();
}

}  // namespace corvalynth::test
