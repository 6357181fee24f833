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
#include "zip/InstalledCopyCheck.h"
#include "zip/ZipArchive.h"

namespace corvalynth {

namespace {

// The package's top-level folder of AU presets: they go to the user's own
// folder, never into the factory presets.
constexpr char kAuPresetsFolder[] = "AUPresets";
constexpr wchar_t kAuPresetsPrefix[] = L"AUPresets";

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
    intactCheck_ = std::make_unique<IntactCheckAhead>(future->localPath(), L"", presetsFolder_, true, kAuPresetsFolder);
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
  const bool claimsSharedFolders = !areFactoryPresetsFoldersInPlace(presetsFolder_);
  const std::string packagePath = package_.future()->localPath();
  // A package that holds no files installs nothing: whatever is installed stays.
  if (holdsNothingToUnpack(packagePath)) {
    logWarning(L"The presets package of " + displayName_ + L" holds no files: nothing to install.");
    return TaskState::done;
  }
  // Factory presets that are what the package holds but for its AU presets
  // stay as they are (also once the start-up relaxed the data folder; the
  // check that reads them then records them for the next), and so does
  // everything root owns: at most the AU presets in the user's own folder
  // are put back.
  if (!claimsSharedFolders && (intactCheck_ ? intactCheck_->matches()
                                            : installedCopyIsIntact(packagePath, L"", presetsFolder_, true,
                                                                    kAuPresetsFolder))) {
    logInfo(L"Factory presets are intact, kept: " + utf8ToWide(presetsFolder_));
    return restoreAuPresets(packagePath);
  }
  // The package is unpacked aside, and replaces the installed factory
  // presets only once it was read whole: one that cannot be read, or whose
  // members do not inflate whole, leaves them as they are.
  CommandClient& client = *commandClient_;
  const auto unzip = runCommand(CommandTask::unzipArchive(client, packagePath, L"", presetsFolder_));
  if (unzip->state() != TaskState::done) {
    failWith(L"Could not install factory presets for " + displayName_ + L".", unzip->error());
    return unzip->state();
  }
  if (const int failure = durable::flushMadeCurrent(presetsFolder_)) {
    logWarning(L"Could not write " + utf8ToWide(presetsFolder_) + L" to the disk: " +
               systemErrorText(systemError(failure)));
  }
  // The AU presets were unpacked with the factory presets, which are root's:
  // removed as root too, before they go to the user's folder.
  const std::string unpackedAuPresets = joinPath(presetsFolder_, kAuPresetsFolder);
  if (!boost::filesystem::exists(unpackedAuPresets)) return TaskState::done;
  const auto removeAuPresets = runCommand(CommandTask::deletePath(client, unpackedAuPresets));
  if (removeAuPresets->state() != TaskState::done) return takeOutcome(*removeAuPresets);
  return installAuPresets(packagePath);
}

TaskState PresetInstallationTask::restoreAuPresets(const std::string& packagePath) {
  if (userPresetsFolder_.empty()) return TaskState::done;
  const bool plainName = isPlainFileName(wideToUtf8(displayName_));
  if (plainName && installedCopyIsIntact(packagePath, kAuPresetsPrefix, auPresetsFolder(), false)) {
    return TaskState::done;
  }
  if (!packageHolds(packagePath, kAuPresetsPrefix)) return TaskState::done;
  if (plainName) {
    logInfo(L"The AU presets of " + displayName_ + L" are not what the package holds: putting them back.");
  }
  return installAuPresets(packagePath);
}

TaskState PresetInstallationTask::installAuPresets(const std::string& packagePath) {
  if (userPresetsFolder_.empty()) return TaskState::done;
  // The AU presets go into a folder named after the plug-in, which a name
  // with a "/" in it cannot be: they are left out, and the factory presets
  // and the plug-in's bundles install without them.
  if (!isPlainFileName(wideToUtf8(displayName_))) {
    logWarning(L"Skipping the AU presets of " + displayName_ + L": the name cannot be a folder name.");
    return TaskState::done;
  }
  // In the user's own folder: written by this account's own process.
  const std::string target = auPresetsFolder();
  CommandClient& client = *commandClient_;
  const auto clear = runCommand(CommandTask::deletePath(client, target));
  if (clear->state() != TaskState::done) return takeOutcome(*clear);
  const auto unzip = runCommand(CommandTask::unzipArchive(client, packagePath, kAuPresetsPrefix, target));
  return unzip->state() == TaskState::done ? TaskState::done : takeOutcome(*unzip);
}

std::string PresetInstallationTask::auPresetsFolder() const {
  return joinPath(childPath(userPresetsFolder_, displayName_), "Factory Banks");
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
