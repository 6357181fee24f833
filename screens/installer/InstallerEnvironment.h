#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>
#include <string>

namespace corvalynth {
class CommandClient;
class Configuration;
class DataLoader;
class PluginRepository;
}  // namespace corvalynth

namespace corvalynth::platform {
class UIWindow;
}

namespace corvalynth::ui {

// What the windowed installer takes from the program around it: the window
// back end, the repair scan and the end of the event loop.
// The program sets the window maker before the controller starts (the
// desktop's window); tests put a headless window and scripted scans in.
// Main thread only.
struct InstallerEnvironment {
  // A new, not yet created top-level window.
  std::function<boost::shared_ptr<platform::UIWindow>()> createWindow;
  // The repair scan; true when it found something for the repair screen.
  // Without force, only the first scan of the process looks.
  std::function<bool(const boost::shared_ptr<PluginRepository>&, const boost::shared_ptr<CommandClient>&,
                     const boost::shared_ptr<Configuration>&, const boost::shared_ptr<DataLoader>&, bool force)>
      scanInstallation;
  // Whether the last scan left something to repair.
  std::function<bool()> hasRepairIssues;
  // Ends the application's event loop.
  std::function<void()> stopApplication;
};

// The process-wide environment. Its defaults: no window maker, the
// diagnostics' repair scan, the application loop's stop.
InstallerEnvironment& installerEnvironment();

}  // namespace corvalynth::ui
