#include "repository/PluginInstallationTask.h"

#include "foundation/files/FileSystem.h"
#include "foundation/logging/Logging.h"
#include "privileged/CommandTask.h"
#include "repository/PluginUninstallationTask.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/FileFuture.h"
#include "zip/InstalledCopyCheck.h"

namespace corvalynth {

PluginInstallationTask::PluginInstallationTask(boost::shared_ptr<CommandClient> commandClient,
                                               boost::shared_ptr<DataLoader> dataLoader, std::wstring id,
                                               std::wstring displayName, std::wstring fileName,
                                               std::wstring packageFile, PluginFormat format)
    : id_(std::move(id)),
      displayName_(std::move(displayName)),
      fileName_(std::move(fileName)),
      packageFile_(std::move(packageFile)),
      format_(std::move(format)),
      targetPath_(installedBundlePath(format_, fileName_)),
      stagingPath_(bundleSiblingPath(format_, fileName_, L".installing")),
      asidePath_(bundleSiblingPath(format_, fileName_, L".replaced")),
      package_(std::move(dataLoader), packageFile_, true),
      commandClient_(std::move(commandClient)) {}

TaskState PluginInstallationTask::runStep() {
  // Before the fetch: a run that cannot fetch leaves the former bundle in place.
  restoreAside();
  if (const auto early = awaitPackage(package_, L"Could not install " + displayName_ + L".")) return *early;
  const auto future = package_.future();
  // A kept older copy served after a failed download is not installed.
  if (future->downloadState() != TaskState::done) {
    failWith(L"Could not fetch " + displayName_ + L".", future->downloadError());
    logFailure();
    return TaskState::failed;
  }
  return installFrom(future->localPath());
}

TaskState PluginInstallationTask::installFrom(const std::string& packagePath) {
  CommandClient& client = *commandClient_;
  restoreAside();
  const std::wstring prefix = fileName_ + L"." + format_.packageExtension;
  if (keepsIntactBundle(packagePath, prefix)) return TaskState::done;

  // Whatever an interrupted earlier run left unpacked.
  const auto clear = runCommand(CommandTask::deletePath(client, stagingPath_));
  if (clear->state() != TaskState::done) {
    failWith(L"Could not install " + displayName_ + L".", clear->error());
    logFailure();
    return TaskState::failed;
  }

  const auto unzip = runCommand(CommandTask::unzipArchive(client, packagePath, prefix, stagingPath_));
  if (unzip->state() != TaskState::done) {
    discardStaging();
    failWith(L"Could not install " + displayName_ + L".", unzip->error());
    return TaskState::failed;
  }
  if (isMissing(stagingPath_)) {
    failWith(L"Could not install " + displayName_ + L".",
             Error(L"The package has no bundle for this format.", {{L"package", packageFile_}, {L"bundle", prefix}}));
    return TaskState::failed;
  }

  // The installed bundle goes aside whole, by one rename, and comes back
  // when the new one cannot be put in its place.
  const bool installed = !isMissing(targetPath_);
  auto aside = runCommand(CommandTask::deletePath(client, asidePath_));
  if (installed && aside->state() == TaskState::done) {
    aside = runCommand(CommandTask::movePath(client, targetPath_, asidePath_));
  }
  if (aside->state() != TaskState::done) {
    setError(PluginUninstallationTask::removalError(displayName_, aside->error()));
    logFailure();
    discardStaging();
    return TaskState::failed;
  }

  const auto move = runCommand(CommandTask::movePath(client, stagingPath_, targetPath_));
  if (move->state() != TaskState::done) {
    if (installed) runCommand(CommandTask::movePath(client, asidePath_, targetPath_));
    discardStaging();
    failWith(L"Could not install " + displayName_ + L".", move->error());
    return TaskState::failed;
  }
  // So that the next run's check reads none of these files.
  recordInstalledCopy(packagePath, prefix, targetPath_);
  if (installed) {
    // The new bundle is in place; an old one that stays hidden beside it is
    // removed by the next installation.
    const auto remove = runCommand(CommandTask::deletePath(client, asidePath_));
    if (remove->state() != TaskState::done) logWarning(remove->error().toText());
  }
  return takeOutcome(*move);
}

bool PluginInstallationTask::keepsIntactBundle(const std::string& packagePath, const std::wstring& prefix) {
  if (isMissing(targetPath_) || !installedCopyMatchesRecord(packagePath, prefix, targetPath_)) return false;
  logInfo(L"Installed bundle is intact, kept: " + utf8ToWide(targetPath_));
  for (const std::string& leftOver : {stagingPath_, asidePath_}) {
    if (isMissing(leftOver)) continue;
    const auto remove = runCommand(CommandTask::deletePath(*commandClient_, leftOver));
    if (remove->state() != TaskState::done) logWarning(remove->error().toText());
  }
  return true;
}

void PluginInstallationTask::restoreAside() {
  // A run stopped between the two renames of the swap left the former bundle
  // aside and none in place: it comes back before left-overs are cleared.
  if (isMissing(targetPath_) && !isMissing(asidePath_)) {
    const auto restore = runCommand(CommandTask::movePath(*commandClient_, asidePath_, targetPath_));
    if (restore->state() != TaskState::done) logWarning(restore->error().toText());
  }
}

void PluginInstallationTask::discardStaging() {
  runCommand(CommandTask::deletePath(*commandClient_, stagingPath_));
}

float PluginInstallationTask::progress() const {
  return package_.progress();
}

std::wstring PluginInstallationTask::actionText() const {
  if (format_.type == PluginFormatType::bank) return L"Installing Content Bank \"" + displayName_ + L"\"...";
  return installingText(displayName_);
}

std::wstring PluginInstallationTask::missingText() const {
  if (existsOnDisk(targetPath_)) return {};
  return displayName_ + L" is missing " + format_.displayName + L" files.";
}

}  // namespace corvalynth
