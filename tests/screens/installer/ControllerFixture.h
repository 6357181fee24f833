#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "desktop/headless/HeadlessWindow.h"
#include "foundation/logging/ErrorHandler.h"
#include "foundation/tasks/TaskExecutor.h"
#include "gfx/Color.h"
#include "screens/installer/InstallerController.h"
#include "screens/installer/InstallerMode.h"
#include "tests/app/ProgramRunner.h"
#include "tests/support/ScopedGlobal.h"

namespace corvalynth {
class AffiliateManager;
class CommandClient;
class DataLoader;
class NamedPipe;
class PluginRepository;
class ServerApi;
class Session;
struct StartupInfo;
}  // namespace corvalynth

namespace corvalynth::ui {
class ErrorDialog;
class Label;
}  // namespace corvalynth::ui

namespace corvalynth::test {

// Runs the release index reload on a background queue and keeps every other
// submitted task without running it, so a test can look at what was queued.
class RecordingExecutor : public TaskExecutor {
 public:
  explicit RecordingExecutor(boost::shared_ptr<ErrorHandler> errorHandler);
  void submit(const boost::shared_ptr<InstallerTask>& task) override;
  void stop() override;
  const InstallerTaskList& tasks() const override { return recorded; }
  float progress() const override { return 0; }

  InstallerTaskList recorded;

 private:
  boost::shared_ptr<BackgroundTaskExecutor> background;
};

// A task that only tells its status; the recording executor keeps it
// without running it, so the working mode lasts until a test removes it.
class PendingTask : public InstallerTask {
 public:
  explicit PendingTask(std::wstring status = L"") : status_(std::move(status)) {}
  TaskState run() override { return TaskState::done; }
  float progress() const override { return 0; }
  std::wstring statusText() const override { return status_; }

 private:
  std::wstring status_;
};

// The core and one plug-in, with one release, a preview.
extern const char* const kPreviewOnlyCatalogue;

// Where rendered screens go for a look: $CORVALYNTH_RENDER_DIR, else the
// build folder.
std::string renderPath(const std::string& name);

// Points the resource folder at the built bundle's resources.
void useBundleResources();

// The error dialog inside whatever host shows it, searched from a component.
boost::shared_ptr<ui::ErrorDialog> findErrorDialog(const boost::shared_ptr<ui::UIComponent>& component);

// One controller on a headless window in a sandbox served by the stand-in
// with the demo catalogue, the process-wide services started. Scans and the
// end of the event loop are scripted through the installer environment.
class ControllerFixture {
 public:
  ControllerFixture();
  explicit ControllerFixture(const std::string& catalogueJson);
  ~ControllerFixture();

  // Creates the controller with these start-up arguments; `offline`: the
  // server cannot be reached and the cached release index stands in.
  void start(const std::vector<std::wstring>& arguments = {}, bool offline = false);
  // Drops the controller and its window (the sandbox and services stay).
  void stop();
  // Pumps the main loop until the condition holds (fails the test after 20 s).
  bool waitFor(const std::function<bool()>& condition,
               std::source_location where = std::source_location::current());
  // Starts, then waits for the idle main list (accepting the licence and the
  // first-run configuration when they come).
  void startToIdle(const std::vector<std::wstring>& arguments = {});
  // Installs plug-ins at a release through a repository of its own, so the
  // controller finds them installed.
  void install(const std::vector<std::wstring>& ids, const std::wstring& version);
  // Writes the configuration file, so the next start is not a first run.
  void writeConfiguration();
  // Serves a frame of the window (update pass and painting).
  void frame();
  // A left click in the middle of a component, through the UI's entry points.
  void click(const ui::UIComponent& component);
  // The last frame as a PNG file.
  bool savePng(const std::string& path);
  // Serves a frame; the colour of its pixel under a point in UI units.
  gfx::Color pixel(float x, float y);
  // The label showing the text under `under` (default: the whole window)
  // when it is on screen: shown in the window's tree and inside the window.
  // Empty otherwise.
  boost::shared_ptr<ui::Label> shown(const std::wstring& text,
                                     const boost::shared_ptr<ui::UIComponent>& under = nullptr);

  ui::InstallerController& controller() { return *controller_; }
  InstallerSandbox& sandbox() { return sandbox_; }
  platform::HeadlessWindow& window() { return *window_; }
  PluginRepository& repository() { return *repository_; }
  Configuration& configuration() { return *configuration_; }

  // Every mode the controller announced, in order.
  std::vector<ui::InstallerMode> modes;
  // Reports of the error handler.
  std::vector<std::pair<Severity, std::wstring>> reports;
  // The program's own repair scan (of the sandbox) in place of the scripted
  // answers below; set before start.
  bool realScans = false;
  // What the scan answers.
  bool scanFindsProblems = false;
  int scans = 0;
  int stops = 0;
  boost::shared_ptr<ErrorHandler> errorHandler;
  boost::shared_ptr<RecordingExecutor> recordingExecutor;
  boost::shared_ptr<TaskExecutor> executor;
  boost::shared_ptr<NamedPipe> instancePipe;

 private:
  InstallerSandbox sandbox_;
  ScopedRestore environment_;
  boost::shared_ptr<platform::HeadlessWindow> window_;
  boost::shared_ptr<Configuration> configuration_;
  boost::shared_ptr<PluginRepository> repository_;
  boost::shared_ptr<ui::InstallerController> controller_;
  EventTokenProvider token_;
};

}  // namespace corvalynth::test
