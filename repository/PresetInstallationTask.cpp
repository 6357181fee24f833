#include "repository/PresetInstallationTask.h"

#include <boost/filesystem/operations.hpp>

#include "foundation/files/DurableWrites.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "privileged/CommandTask.h"
#include "privileged/RootOwnedFolders.h"
#include "repository/IntactCheckAhead.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/FileFuture.h"

namespace corvalynth {

PresetInstallationTask::PresetInstallationTask(boost::shared_ptr<CommandClient> commandClient,
                                               boost::shared_ptr<DataLoader> dataLoader, std::wstring id,
                                               std::wstring displayName, std::wstring packagePresets,
                                               std::string presetsFolder, std::string userPresetsFolder)
    : id_(std::move(id)),
      displayName_(std::move(displayName)),
      packagePresets_(std::move(packagePresets)),
      presetsFolder_(std::move(presetsFolder)),
      userPresetsFolder_(std::move(userPresetsFolder)),
      package_(std::move(dataLoader), packagePresets_, false),
      commandClient_(std::move(commandClient)) {}

PresetInstallationTask::~PresetInstallationTask() = default;

void PresetInstallationTask::fetchAhead() {
  PluginTask::fetchAhead();
  const auto future = package_.future();
  if (!intactCheck_ && future) {
    intactCheck_ = std::make_unique<IntactCheckAhead>(future->localPath(), L"", presetsFolder_, true);
  }
}

TaskState PresetInstallationTask::runStep() {
  if (const auto early = awaitPackage(package_, L"Could not load factory presets for " + displayName_ + L".")) {
    return *early;
  }
  // The factory presets are root's, shared by every account, and so are the
  // folders that hold them, "presets" and the plug-in's folder in it:
  // whatever else stands at their names (another account's entry, or an
  // account's folder of earlier versions) is made so first, by root, before
  // any command on the factory presets (each runs as root: through the
  // privileged copy for an ordinary account).
  const std::string pluginFolder = boost::filesystem::path(presetsFolder_).parent_path().string();
  const bool claimsSharedFolders =
      !isSharedFolderInPlace(sharedPresetsFolder()) || !isSharedFolderInPlace(pluginFolder);
  // Factory presets that are what the package holds stay as they are (also
  // once the start-up relaxed the data folder; the check that reads them
  // then records them for the next). With AU presets they never are: those
  // were moved out of the folder.
  const std::string packagePath = package_.future()->localPath();
  if (!claimsSharedFolders &&
      (intactCheck_ ? intactCheck_->matches() : installedCopyIsIntact(packagePath, L"", presetsFolder_, true))) {
    logInfo(L"Factory presets are intact, kept: " + utf8ToWide(presetsFolder_));
    return TaskState::done;
  }
  CommandClient& client = *commandClient_;
  const auto remove = runCommand(CommandTask::deletePath(client, presetsFolder_));
  if (remove->state() != TaskState::done) {
    failWith(L"Could not remove existing factory presets for " + displayName_ + L".", remove->error());
    return remove->state();
  }
  const auto unzip = runCommand(CommandTask::unzipArchive(client, package_.future()->localPath(), L"", presetsFolder_));
  if (unzip->state() != TaskState::done) {
    // Half a set of presets would count as installed.
    runCommand(CommandTask::deletePath(client, presetsFolder_));
    failWith(L"Could not install factory presets for " + displayName_ + L".", unzip->error());
    return unzip->state();
  }
  if (const int failure = durable::flushMadeCurrent(presetsFolder_)) {
    logWarning(L"Could not write " + utf8ToWide(presetsFolder_) + L" to the disk: " +
               systemErrorText(systemError(failure)));
  }
  const std::string source = joinPath(presetsFolder_, "AUPresets");
  if (!boost::filesystem::exists(source)) return TaskState::done;
  return installAuPresets(source);
}

TaskState PresetInstallationTask::installAuPresets(const std::string& source) {
  // The AU presets go into a folder named after the plug-in, which a name
  // with a "/" in it cannot be: they are left out, and the factory presets
  // and the plug-in's bundles install without them.
  if (!userPresetsFolder_.empty() && !isPlainFileName(wideToUtf8(displayName_))) {
    logWarning(L"Skipping the AU presets of " + displayName_ + L": the name cannot be a folder name.");
  } else if (!userPresetsFolder_.empty()) {
    const std::string target = joinPath(childPath(userPresetsFolder_, displayName_), "Factory Banks");
    CommandClient& client = *commandClient_;
    const auto clear = runCommand(CommandTask::deletePath(client, target));
    if (clear->state() != TaskState::done) return takeOutcome(*clear);
    const auto copy = runCommand(CommandTask::copyFiles(client, source, target));
    if (copy->state() != TaskState::done) return takeOutcome(*copy);
  }
  // Unpacked with the factory presets, which are root's: removed as root too.
  const auto remove = runCommand(CommandTask::deletePath(*commandClient_, source));
  return remove->state() == TaskState::done ? TaskState::done : takeOutcome(*remove);
}

float PresetInstallationTask::progress() const {
  return package_.progress();
}

std::wstring PresetInstallationTask::actionText() const {
  return installingText(displayName_);
}

std::wstring PresetInstallationTask::missingText() const {
  if (existsOnDisk(presetsFolder_)) return {};
  return displayName_ + L" presets are missing.";
}

}  // namespace corvalynth
