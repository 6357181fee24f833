#include "repository/PresetInstallationTask.h"

#include <boost/filesystem/operations.hpp>

#include "foundation/files/DurableWrites.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/files/RemoveTree.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "privileged/CommandTask.h"
#include "privileged/RootOwnedFolders.h"
#include "repository/IntactCheckAhead.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/FileFuture.h"

namespace corvalynth {

namespace {

// The "AUPresets" folder that was unpacked with the factory presets, once
// its presets are where AU presets go (or nowhere).
void removeUnpackedAuPresets(const std::string& source) {
  boost::system::error_code error;
  removeTree(source, error);
  if (error) throw boost::filesystem::filesystem_error("Could not remove the unpacked AU presets", source, error);
}

}  // namespace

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
  // The folder of every plug-in's presets is root's, shared by every
  // account: whatever else stands at its name (another account's file, or an
  // account's folder of earlier versions) is made so first, by root, which
  // does so before any command below it (here: the removal, through the
  // privileged copy for an ordinary account).
  const bool claimsPresetsFolder = !sharedPresetsFolderIsInPlace();
  // Factory presets that are what the package holds stay as they are (also
  // once the start-up relaxed the data folder; the check that reads them
  // then records them for the next). With AU presets they never are: those
  // were moved out of the folder.
  const std::string packagePath = package_.future()->localPath();
  if (!claimsPresetsFolder &&
      (intactCheck_ ? intactCheck_->matches() : installedCopyIsIntact(packagePath, L"", presetsFolder_, true))) {
    logInfo(L"Factory presets are intact, kept: " + utf8ToWide(presetsFolder_));
    return TaskState::done;
  }
  CommandClient& client = *commandClient_;
  const auto removeTask = CommandTask::deletePath(client, presetsFolder_);
  if (claimsPresetsFolder) removeTask->requireAdministrator();
  const auto remove = runCommand(removeTask);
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
  if (userPresetsFolder_.empty()) {
    removeUnpackedAuPresets(source);
    return TaskState::done;
  }
  // The AU presets go into a folder named after the plug-in, which a name
  // with a "/" in it cannot be: they are left out, and the factory presets
  // and the plug-in's bundles install without them.
  if (!isPlainFileName(wideToUtf8(displayName_))) {
    removeUnpackedAuPresets(source);
    logWarning(L"Skipping the AU presets of " + displayName_ + L": the name cannot be a folder name.");
    return TaskState::done;
  }
  const std::string target = joinPath(childPath(userPresetsFolder_, displayName_), "Factory Banks");
  CommandClient& client = *commandClient_;
  const auto clear = runCommand(CommandTask::deletePath(client, target));
  if (clear->state() != TaskState::done) return takeOutcome(*clear);
  const auto copy = runCommand(CommandTask::copyFiles(client, source, target));
  if (copy->state() != TaskState::done) return takeOutcome(*copy);
  removeUnpackedAuPresets(source);
  return TaskState::done;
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
