#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <utility>
#include <vector>

#include "foundation/logging/ErrorHandler.h"
#include "foundation/tasks/TaskExecutor.h"
#include "privileged/CommandClient.h"
#include "repository/DependencyInstallationTask.h"
#include "repository/PluginInstallationTask.h"
#include "repository/PluginRepository.h"
#include "repository/PresetInstallationTask.h"
#include "server/DataLoader.h"
#include "tests/server/ServerTestSupport.h"

namespace corvalynth::test {

// Releases 1.0.0 (the core, Echo Lane and the Tide Bank) and 1.1.0 (also
// Glass Pad) with Echo Lane in AU, VST2 and VST3, with presets and AU presets
// and the CorvaRuntime dependency, Glass Pad in AU with presets only; and a
// preview 1.2.0 in which Echo Lane has only VST2, no presets and the
// dependencies CorvaRuntime, Spare (not in the release's map), CorvaRuntime,
// and Glass Pad has only AAX.
extern const char kInstallCatalogue[];

// The failures an error handler was given, in order.
struct ReportedErrors {
  explicit ReportedErrors(ErrorHandler& handler);
  // Each report's text, one after the other; empty when there was none.
  std::string text() const;
  boost::shared_ptr<int> owner;
  std::vector<std::pair<Severity, Error>> reports;
};

// What a task does, in short: "preset", a format key ("au"), "-" and a
// format key for a removal, "dependency " and its name.
std::string describe(const InstallerTask& task);
std::vector<std::string> describe(const PluginTaskList& tasks);

// Runs each task at once, as the unattended installer's executor does, and
// notes what was submitted (InstallTest::describe) and the errors of the
// tasks that failed.
class RecordingExecutor : public ImmediateTaskExecutor {
 public:
  void submit(const boost::shared_ptr<InstallerTask>& task) override;
  std::vector<std::string> submitted;
  std::vector<Error> failures;
};

// Installation against the server stand-in: the catalogue's packages, an
// online data loader and the repository, all run through an immediate
// executor as the unattended installer runs them. The configuration enables
// AU (in its default folder) and VST3 (and the core and banks).
class InstallTest : public ServerTest {
 protected:
  explicit InstallTest(const std::string& catalogue = kInstallCatalogue);
  ~InstallTest() override;

  // A data loader and repository as a new run of the program makes them:
  // what the download cache holds is asked for again, conditionally.
  void startRun();
  // A new online data loader and the repository it loads.
  void loadRepository();
  // The list of a generation that must succeed.
  PluginTaskList generate(const std::wstring& id, PackedVersion version);
  void install(const std::wstring& id, PackedVersion version);

  // Tasks for Echo Lane ("echolane", file name "EchoLane") and its
  // CorvaRuntime dependency, with a package the stand-in serves.
  boost::shared_ptr<PluginInstallationTask> installTask(const std::string& package,
                                                        PluginFormatType type = PluginFormatType::vst3);
  boost::shared_ptr<PresetInstallationTask> presetTask(const std::string& package,
                                                       const std::wstring& displayName = L"Echo Lane");
  boost::shared_ptr<DependencyInstallationTask> dependencyTask(const std::string& package);
  std::string presetsFolder() const;
  std::string dependencyFolder() const;
  std::string marker() const;
  // "Factory Banks" of the user's AU presets for a display name.
  std::string auPresets(const std::string& displayName = "Echo Lane") const;

  boost::shared_ptr<Plugin> plugin(const std::wstring& id) const;
  PluginFormat& format(PluginFormatType type);
  // Where the plug-in's bundle of the format is installed.
  std::string bundle(PluginFormatType type, const std::string& fileName);
  // A file the stand-in serves below "files/releases/".
  std::string served(const std::string& name) const;

  boost::shared_ptr<Configuration> configuration;
  boost::shared_ptr<ErrorHandler> errorHandler;
  ReportedErrors errors;
  boost::shared_ptr<RecordingExecutor> executor;
  boost::shared_ptr<CommandClient> commandClient;
  boost::shared_ptr<DataLoader> dataLoader;
  boost::shared_ptr<PluginRepository> repository;
};

// Expects `folder` to hold exactly the regular files and links of the
// package's entries below `prefix` (all for an empty one), with their bytes,
// link targets and stored modes.
void expectMatchesPackage(const std::string& zipPath, const std::string& prefix, const std::string& folder);

// The names in a folder, sorted; empty when it cannot be read.
std::vector<std::string> folderNames(const std::string& folder);

// Runs a task to its end and expects it done.
void runToEnd(Task& task);
// The task's state and error, for failure messages.
std::string stateText(const Task& task);

// Whether anything (a dangling link too) is at the path.
bool present(const std::string& path);

// How many times `text` occurs in the log file.
std::size_t loggedCount(const std::wstring& text);

}  // namespace corvalynth::test
