#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <cstdint>
#include <set>
#include <string>

#include "repository/Configuration.h"
#include "repository/PluginTask.h"
#include "sdk/src/common/util/EventSlot.h"
#include "sdk/src/common/util/Version.h"
#include "sdk/src/common/util/error/ValueOrError.h"

namespace corvalynth {

class CommandClient;
class DataLoader;
class ErrorHandler;
class PluginRepository;
class TaskExecutor;

// One product of the release index: what its releases offer, what of it is
// installed, and the tasks queued for it. Always owned through a shared pointer.
class Plugin : public boost::enable_shared_from_this<Plugin> {
 public:
  static constexpr std::uint32_t kDefaultColor = 0xFFFF00FF;  // opaque magenta

  // Reads "id", "displayName", "fileName" (required; the property tree's
  // missing-key error otherwise), "tagLine", "color" and "free". The id and
  // the file name must be plain file names (UnsafeIndexName otherwise): they
  // become paths. The display name may hold anything.
  Plugin(const boost::property_tree::ptree& entry, boost::shared_ptr<Configuration> configuration);
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  void addVersion(PackedVersion version);
  void addFormat(const std::wstring& key);
  bool hasFormat(const std::wstring& key) const { return formatKeys_.count(key) != 0; }
  bool hasVersion(PackedVersion version) const { return versions_.count(version) != 0; }
  bool isInstalled() const { return installedVersion_ != 0; }
  bool hasRunningTasks() const { return !tasks_.empty(); }

  // Looks for the bundles of the enabled formats that the releases offer and
  // fires `changed`. A folder that cannot be looked into counts as not
  // installed (logged).
  void detectInstalled();
  // The two halves of detectInstalled: what the disk holds (from any thread,
  // changing nothing), then taking it and firing `changed`.
  struct Installed {
    PackedVersion version = 0;
    std::set<PluginFormatType> formats;
  };
  Installed findInstalled() const;
  void takeInstalled(Installed installed);
  // Keeps the task until all kept tasks are final (then detects again
  // through onTaskFinished) and submits it. Needs a shared owner.
  void queueTask(const boost::shared_ptr<PluginTask>& task, TaskExecutor& executor);
  // Once every kept task is final: forgets them and detects again.
  void onTaskFinished(Task& task);

  // The tasks that install the plug-in from the release `version`, in order:
  // presets (when the release has a presets package for it), one per enabled
  // format the release offers it in (configuration order), one per support
  // package it names. Or why there are none: "Unable to generate install
  // tasks" (no such release) or "Plugin not found in pluginVersionData".
  // Changes nothing; the tasks are not run.
  ValueOrError<PluginTaskList> generateInstallTasks(PackedVersion version,
                                                           const boost::shared_ptr<PluginRepository>& repository,
                                                           const boost::shared_ptr<CommandClient>& commandClient,
                                                           const boost::shared_ptr<DataLoader>& dataLoader) const;
  // Queues the install tasks and fires `tasksChanged`; reports to the error
  // handler (Severity::Recoverable) and queues nothing when there are none.
  void install(PackedVersion version, const boost::shared_ptr<TaskExecutor>& executor,
               const boost::shared_ptr<PluginRepository>& repository,
               const boost::shared_ptr<CommandClient>& commandClient, const boost::shared_ptr<DataLoader>& dataLoader,
               const boost::shared_ptr<ErrorHandler>& errorHandler);
  // Queues one removal per enabled format the plug-in is offered in, whether
  // installed or not, and fires `tasksChanged`.
  void uninstall(const boost::shared_ptr<TaskExecutor>& executor,
                 const boost::shared_ptr<CommandClient>& commandClient);
  // Not installed, and either no core is installed or a release of the
  // installed core's version has the plug-in.
  bool isInstallable(const PluginRepository& repository) const;
  // A core is installed and no release of its version has the plug-in.
  bool requiresUpdate(const PluginRepository& repository) const;

  const boost::shared_ptr<Configuration>& configuration() const { return configuration_; }
  const std::wstring& id() const { return id_; }
  const std::wstring& displayName() const { return displayName_; }
  const std::wstring& fileName() const { return fileName_; }
  const std::wstring& tagLine() const { return tagLine_; }
  std::uint32_t color() const { return color_; }
  // Marked free by the entry that created the plug-in ("free": true).
  bool free() const { return free_; }
  const std::set<PluginFormatType>& installedFormats() const { return installedFormats_; }
  const PluginTaskList& tasks() const { return tasks_; }
  PackedVersion highestVersion() const { return versions_.empty() ? 0 : *versions_.rbegin(); }
  // The lowest version over the installed formats; 0 when none is installed.
  PackedVersion installedVersion() const { return installedVersion_; }
  const std::set<PackedVersion>& versions() const { return versions_; }
  const std::set<std::wstring>& formatKeys() const { return formatKeys_; }

  EventSlot<Plugin&> changed;             // after every detection
  EventSlot<Plugin&> highlightRequested;  // for the plug-in's tile
  EventSlot<Plugin&> tasksChanged;        // after install or uninstall queued tasks

 private:
  boost::shared_ptr<Configuration> configuration_;
  std::wstring id_;
  std::wstring displayName_;
  std::wstring fileName_;
  std::uint32_t color_ = kDefaultColor;
  bool free_ = false;
  std::set<PluginFormatType> installedFormats_;
  PluginTaskList tasks_;
  PackedVersion installedVersion_ = 0;
  std::set<PackedVersion> versions_;
  std::set<std::wstring> formatKeys_;
  std::wstring tagLine_;
};

namespace detail {
// "RRGGBB" as an opaque colour: base 16 as strtol reads it, alpha forced to
// FF; the default for a text without a leading digit or beyond 32-bit range.
std::uint32_t parsePluginColor(const std::string& text);
}  // namespace detail

}  // namespace corvalynth
