#include "repository/DependencyInstallationTask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "foundation/files/DurableWrites.h"
#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/FolderTrust.h"
#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "privileged/CommandTask.h"
#include "privileged/RootOwnedFile.h"
#include "sdk/src/common/util/NumberFormat.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/FileFuture.h"
#include "zip/ZipArchive.h"

namespace corvalynth {

namespace {

std::string dependenciesFolder() {
  return joinPath(paths().dataFolder, "dependencies");
}

}  // namespace

DependencyInstallationTask::DependencyInstallationTask(boost::shared_ptr<CommandClient> commandClient,
                                                       boost::shared_ptr<DataLoader> dataLoader, std::wstring name,
                                                       std::wstring package)
    : name_(std::move(name)),
      package_(std::move(package)),
      dependencyMarkerPath_(childPath(dependenciesFolder(), name_ + L".installed")),
      fetch_(std::move(dataLoader), package_, true),
      commandClient_(std::move(commandClient)),
      swap_(commandClient_, dependenciesFolder(), name_) {}

TaskState DependencyInstallationTask::runStep() {
  // Before the fetch: a run that cannot fetch leaves the former files in place.
  swap_.restoreAside();
  if (const auto early = awaitPackage(fetch_, L"Could not load additional files (" + name_ + L").")) return *early;
  std::optional<std::string> marker;
  // A folder of dependencies that another account made, which this account
  // cannot look into, holds nothing installed: the install replaces it.
  if (existsOnDisk(dependencyFolder())) {
    marker = installedMarker();
    if (marker && utf8ToWide(*marker) == package_) {
      swap_.clearLeftOvers();
      return TaskState::done;
    }
  }
  const std::string packagePath = fetch_.future()->localPath();
  // A package that holds no files installs nothing: whatever is installed stays.
  if (holdsNothingToUnpack(packagePath)) {
    logWarning(L"The package of the additional files (" + name_ + L") holds no files: nothing to install.");
    return TaskState::done;
  }
  return installFrom(packagePath, marker);
}

TaskState DependencyInstallationTask::installFrom(const std::string& packagePath,
                                                  const std::optional<std::string>& formerMarker) {
  const auto clear = swap_.clearStaging();
  if (clear->state() != TaskState::done) return failInstall(*clear);
  const auto unzip = runCommand(CommandTask::unzipArchive(*commandClient_, packagePath, L"", stagingPath()));
  if (unzip->state() != TaskState::done) {
    swap_.discardStaging();
    return failInstall(*unzip);
  }
  // The unpacked files go onto the disk before the swap can make them current.
  if (const int failure = durable::flushFileSystemOf(stagingPath())) {
    swap_.discardStaging();
    failWith(L"Could not install additional files (" + name_ + L").",
             Error(L"Could not write " + utf8ToWide(stagingPath()) + L" to the disk: " +
                   systemErrorText(systemError(failure))));
    logFailure();
    return TaskState::failed;
  }

  if (const auto refused = swap_.setAside()) {
    swap_.undo(*refused);
    return failInstall(*refused);
  }
  // The marker names what the folder holds: it goes before the folder changes,
  // and comes back with the former folder.
  auto step = runCommand(CommandTask::deletePath(*commandClient_, dependencyMarkerPath_));
  if (step->state() == TaskState::done) step = swap_.putInPlace();
  if (step->state() != TaskState::done) {
    if (swap_.undo(*step) && formerMarker) writeMarker(*formerMarker);
    return failInstall(*step);
  }
  swap_.removeAside();
  // The new marker comes once the rename it vouches for is on the disk;
  // without one the next run unpacks again.
  if (const int failure = durable::flushFolder(dependenciesFolder())) {
    logWarning(L"Could not write " + utf8ToWide(dependenciesFolder()) + L" to the disk: " +
               systemErrorText(systemError(failure)));
    return TaskState::done;
  }
  writeMarker(wideToUtf8(package_));
  return TaskState::done;
}

TaskState DependencyInstallationTask::failInstall(const CommandTask& command) {
  failWith(L"Could not install additional files (" + name_ + L").", command.error());
  logFailure();
  return command.state();
}

std::optional<std::string> DependencyInstallationTask::installedMarker() const {
  if (!existsOnDisk(dependencyMarkerPath_)) return std::nullopt;
  // Another account may have put its own folder in the installed one's place
  // (or may do so, when it may rename entries of the folder of dependencies):
  // the marker then says nothing about what is there.
  const FileDescriptor parent(::open(dependenciesFolder().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  const FileDescriptor folder(::open(dependencyFolder().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!parent || !isChangeableOnlyBy(parent.get(), {::geteuid()}) || !folder || ::fstat(folder.get(), &info) != 0 ||
      !S_ISDIR(info.st_mode) || !isChangeableOnlyBy(folder.get(), info, {::geteuid()})) {
    logWarning(L"Reinstalling \"" + utf8ToWide(dependencyFolder()) +
               L"\": it may have been changed by another account.");
    return std::nullopt;
  }
  boost::system::error_code error;
  std::string content = readWholeFile(dependencyMarkerPath_, error);
  if (error) {
    logWarning(L"Could not load \"" + utf8ToWide(dependencyMarkerPath_) + L"\".\n" + utf8ToWide(error.message()));
    return std::nullopt;
  }
  return content;
}

void DependencyInstallationTask::writeMarker(const std::string& content) const {
  try {
    writeRootOwnedFile(*commandClient_, dependencyMarkerPath_, content);
  } catch (const std::exception& e) {
    logWarning(L"Could not save \"" + utf8ToWide(dependencyMarkerPath_) + L"\".\n" + utf8ToWide(e.what()));
  }
}

float DependencyInstallationTask::progress() const {
  return fetch_.progress();
}

std::wstring DependencyInstallationTask::actionText() const {
  const auto future = fetch_.future();
  if (future && future->state() != TaskState::done) {
    return L"Downloading additional files (" + formatNumber(NumberFormatOptions{}, future->progress() * 100.0f) +
           L"%)";
  }
  return L"Installing additional files...";
}

std::wstring DependencyInstallationTask::missingText() const {
  if (existsOnDisk(dependencyFolder()) && existsOnDisk(dependencyMarkerPath_)) return {};
  return L"Some additional files (" + name_ + L") are missing.";
}

}  // namespace corvalynth
