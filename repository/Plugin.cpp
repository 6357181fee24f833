/*
 * Models one plug-in read from a release-index entry: the versions and format keys its releases
 * offer, which formats are installed at what version, and the tasks queued for it. install and
 * uninstall build tasks and pass each through queueTask, which keeps it and hands it to the
 * executor. When the last kept task reaches a final state, onTaskFinished clears the list and runs
 * detectInstalled, which splits into findInstalled (reads the disk, changes nothing) and
 * takeInstalled (stores the result and fires changed).
 */
#include "repository/Plugin.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>
#include <stdexcept>

#include "foundation/files/BundleInfo.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/ErrorHandler.h"
#include "foundation/logging/Logging.h"
#include "foundation/tasks/TaskExecutor.h"
#include "repository/DependencyInstallationTask.h"
#include "repository/IndexNames.h"
#include "repository/PluginInstallationTask.h"
#include "repository/PluginRepository.h"
#include "repository/PluginUninstallationTask.h"
#include "repository/PresetInstallationTask.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

// The id names the factory presets' folder and the file name the bundles:
// both must be plain file names. The display name is only shown.
std::wstring requiredName(const boost::property_tree::ptree& entry, const std::string& key) {
  // entry.get throws the property tree's missing-key error before the plain-name check is reached.
  return utf8ToWide(requirePlainName(key, entry.get<std::string>(key)));
}

}  // namespace

namespace detail {

std::uint32_t parsePluginColor(const std::string& text) {
  try {
    // For "3A7F00" stoi gives 0x3A7F00, ORed to 0xFF3A7F00; for "12zz" it stops at the first
    // non-digit and gives 0xFF000012; a leading "0x" is read as part of base 16.
    return static_cast<std::uint32_t>(std::stoi(text, nullptr, 16)) | 0xFF000000u;
  } catch (const std::logic_error&) {  // no digit, or out of range
    return Plugin::kDefaultColor;
  }
}

}  // namespace detail

Plugin::Plugin(const boost::property_tree::ptree& entry, boost::shared_ptr<Configuration> configuration)
    : configuration_(std::move(configuration)),
      id_(requiredName(entry, "id")),
      displayName_(utf8ToWide(entry.get<std::string>("displayName"))),
      fileName_(requiredName(entry, "fileName")),
      tagLine_(utf8ToWide(entry.get<std::string>("tagLine", ""))) {
  // Without a "color" key the member keeps kDefaultColor.
  if (auto color = entry.get_optional<std::string>("color")) color_ = detail::parsePluginColor(*color);
  // The reader keeps every value as text: only the literal true (or the
  // same word as a string) marks a free plug-in; "1" or "yes" do not.
  free_ = entry.get<std::string>("free", "") == "true";
}

void Plugin::addVersion(PackedVersion version) {
  // A set, so a version added twice is kept once, and highestVersion reads its last, largest
  // element.
  versions_.insert(version);
}

void Plugin::addFormat(const std::wstring& key) {
  formatKeys_.insert(key);
}

void Plugin::detectInstalled() {
  takeInstalled(findInstalled());
}

void Plugin::takeInstalled(Installed installed) {
  installedVersion_ = installed.version;
  installedFormats_ = std::move(installed.formats);
  // Fires changed on every call, whether or not the result differs from what was stored.
  changed.emit(*this);
}

Plugin::Installed Plugin::findInstalled() const {
  Installed installed;
  for (const PluginFormat& format : configuration_->formats) {
    if (!format.enabled || !hasFormat(format.key)) continue;
    const std::string bundle = installedBundlePath(format, fileName_);
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(bundle, error);
    // A missing bundle means only that this format is not installed, so no warning is logged.
    if (status.type() == boost::filesystem::file_not_found) continue;
    if (status.type() == boost::filesystem::status_error) {
      logWarning(L"Could not look for " + displayName_ + L" " + format.displayName + L" files at '" +
                 utf8ToWide(bundle) + L"': " + utf8ToWide(error.message()));
      continue;
    }
    // A bank format reads no bundle info and takes the highest offered version; a read version of
    // 0 becomes 1 so that isInstalled still sees the format.
    PackedVersion version = format.type == PluginFormatType::bank ? highestVersion() : readBundleInfo(bundle).version;
    if (version == 0) version = 1;
    // Keeps the lowest over the formats: bundles at 5 and 3 give an installed version of 3.
    if (installed.version == 0 || version < installed.version) installed.version = version;
    installed.formats.insert(format.type);
  }
  return installed;
}

void Plugin::queueTask(const boost::shared_ptr<PluginTask>& task, TaskExecutor& executor) {
  tasks_.push_back(task);
  // Binding through shared_from_this requires the plug-in to be owned by a shared pointer already,
  // and each task's finish calls onTaskFinished.
  task->finished.then(shared_from_this(), this, &Plugin::onTaskFinished);
  executor.submit(task);
}

void Plugin::onTaskFinished(Task&) {
  for (const auto& task : tasks_) {
    // Returns while any kept task is still running, so only the last to finish clears the list and
    // detects, once per batch.
    if (!isFinal(task->state())) return;
  }
  tasks_.clear();
  detectInstalled();
}

ValueOrError<PluginTaskList> Plugin::generateInstallTasks(PackedVersion version,
                                                          const boost::shared_ptr<PluginRepository>& repository,
                                                          const boost::shared_ptr<CommandClient>& commandClient,
                                                          const boost::shared_ptr<DataLoader>& dataLoader) const {
  auto found = repository->findRelease(version);
  if (auto* error = std::get_if<Error>(&found)) {
    return errorWithCause(L"Unable to generate install tasks", *error);
  }
  const Release& release = std::get<0>(found).get();
  // A release that exists but has no data for this id gives an error naming both the id and the
  // requested version.
  const auto entry = release.pluginVersionData.find(id_);
  if (entry == release.pluginVersionData.end()) {
    return Error(L"Plugin not found in pluginVersionData", {{L"id", id_}, {L"version", std::to_wstring(version)}});
  }
  const PluginVersionData& data = entry->second;

  PluginTaskList tasks;
  if (!data.packagePresets.empty()) {
    const PluginFormat* au = configuration_->findFormat(PluginFormatType::au);
    tasks.push_back(boost::make_shared<PresetInstallationTask>(
        commandClient, dataLoader, id_, displayName_, data.packagePresets, factoryPresetsFolder(paths(), id_),
        au && au->enabled ? paths().userPresetsFolder : std::string()));
  }
  for (const PluginFormat& format : configuration_->formats) {
    // Walks formats in configuration order, so format tasks follow the presets task in that order.
    if (!format.enabled || data.formats.count(format.key) == 0) continue;
    tasks.push_back(boost::make_shared<PluginInstallationTask>(commandClient, dataLoader, id_, displayName_, fileName_,
                                                               data.packageFile, format));
  }
  for (const std::wstring& name : data.dependencies) {
    const auto package = release.dependencies.find(name);
    // A dependency the release does not list is logged and skipped; the other tasks are still
    // returned.
    if (package == release.dependencies.end()) {
      logWarning(L"URL not found for dependency: " + name);
      continue;
    }
    tasks.push_back(boost::make_shared<DependencyInstallationTask>(commandClient, dataLoader, name, package->second));
  }
  return tasks;
}

void Plugin::install(PackedVersion version, const boost::shared_ptr<TaskExecutor>& executor,
                     const boost::shared_ptr<PluginRepository>& repository,
                     const boost::shared_ptr<CommandClient>& commandClient,
                     const boost::shared_ptr<DataLoader>& dataLoader,
                     const boost::shared_ptr<ErrorHandler>& errorHandler) {
  auto generated = generateInstallTasks(version, repository, commandClient, dataLoader);
  // On error nothing is queued and tasksChanged is not fired.
  if (const auto* error = std::get_if<Error>(&generated)) {
    errorHandler->report(Severity::Recoverable, *error);
    return;
  }
  for (const auto& task : std::get<PluginTaskList>(generated)) queueTask(task, *executor);
  tasksChanged.emit(*this);
}

void Plugin::uninstall(const boost::shared_ptr<TaskExecutor>& executor,
                       const boost::shared_ptr<CommandClient>& commandClient) {
  for (const PluginFormat& format : configuration_->formats) {
    // Installed state is not checked, so a removal is queued even for an enabled format with no
    // bundle on disk.
    if (!format.enabled || !hasFormat(format.key)) continue;
    queueTask(boost::make_shared<PluginUninstallationTask>(commandClient, id_, displayName_, fileName_, format),
              *executor);
  }
  tasksChanged.emit(*this);
}

bool Plugin::isInstallable(const PluginRepository& repository) const {
  if (isInstalled()) return false;
  const PackedVersion core = repository.installedCoreVersion();
  // With no core installed (0) any plug-in not installed is installable; otherwise only when
  // versions_ holds the core's version.
  return core == 0 || hasVersion(core);
}

bool Plugin::requiresUpdate(const PluginRepository& repository) const {
  const PackedVersion core = repository.installedCoreVersion();
  // Not the negation of isInstallable: an installed plug-in still requires an update when its
  // versions lack the core's.
  return core != 0 && !hasVersion(core);
}

}  // namespace corvalynth
