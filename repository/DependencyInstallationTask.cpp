#include "repository/DependencyInstallationTask.h"

#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <exception>

#include "foundation/files/DurableWrites.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "privileged/CommandTask.h"
#include "privileged/RootOwnedFile.h"
#include "sdk/src/common/util/NumberFormat.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/FileFuture.h"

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
      dependencyFolder_(childPath(dependenciesFolder(), name_)),
      dependencyMarkerPath_(childPath(dependenciesFolder(), name_ + L".installed")),
      fetch_(std::move(dataLoader), package_, true),
      commandClient_(std::move(commandClient)) {}

TaskState DependencyInstallationTask::runStep() {
  if (const auto early = awaitPackage(fetch_, L"Could not load additional files (" + name_ + L").")) return *early;
  CommandClient& client = *commandClient_;
  if (boost::filesystem::exists(dependencyFolder_)) {
    if (markerNamesPackage()) return TaskState::done;
    // Unpacking over a stale folder that could not be removed would mix two
    // packages, so that failure ends the task.
    const auto removeFolder = runCommand(CommandTask::deletePath(client, dependencyFolder_));
    if (removeFolder->state() != TaskState::done) return failInstall(*removeFolder);
    runCommand(CommandTask::deletePath(client, dependencyMarkerPath_));
  }
  const auto unzip =
      runCommand(CommandTask::unzipArchive(client, fetch_.future()->localPath(), L"", dependencyFolder_));
  // The marker that makes the folder count as installed comes once the
  // folder is on the disk.
  if (unzip->state() == TaskState::done) {
    const int failure = durable::flushFileSystemOf(dependencyFolder_);
    if (failure == 0) {
      writeMarker();
      return TaskState::done;
    }
    runCommand(CommandTask::deletePath(client, dependencyFolder_));
    failWith(L"Could not install additional files (" + name_ + L").",
             Error(L"Could not write " + utf8ToWide(dependencyFolder_) + L" to the disk: " +
                   systemErrorText(systemError(failure))));
    logFailure();
    return TaskState::failed;
  }
  // A half-unpacked folder must not pass for installed (a marker may be left
  // without its folder).
  runCommand(CommandTask::deletePath(client, dependencyFolder_));
  return failInstall(*unzip);
}

TaskState DependencyInstallationTask::failInstall(const CommandTask& command) {
  failWith(L"Could not install additional files (" + name_ + L").", command.error());
  logFailure();
  return command.state();
}

bool DependencyInstallationTask::markerNamesPackage() const {
  if (!boost::filesystem::exists(dependencyMarkerPath_)) return false;
  // Another account may have put its own folder in the installed one's place
  // (or may do so, when it may rename entries of the folder of dependencies):
  // the marker then says nothing about what is there.
  struct stat info {}, parent {};
  const bool parentOpen = ::lstat(dependenciesFolder().c_str(), &parent) != 0 || !isTrustedAccount(parent.st_uid) ||
                          ((parent.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (parent.st_mode & S_ISVTX) == 0);
  if (parentOpen || ::lstat(dependencyFolder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      !isTrustedAccount(info.st_uid) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    logWarning(L"Reinstalling \"" + utf8ToWide(dependencyFolder_) +
               L"\": it may have been changed by another account.");
    return false;
  }
  boost::system::error_code error;
  const std::string content = readWholeFile(dependencyMarkerPath_, error);
  if (error) {
    logWarning(L"Could not load \"" + utf8ToWide(dependencyMarkerPath_) + L"\".\n" + utf8ToWide(error.message()));
    return false;
  }
  return utf8ToWide(content) == package_;
}

void DependencyInstallationTask::writeMarker() const {
  try {
    writeRootOwnedFile(*commandClient_, dependencyMarkerPath_, wideToUtf8(package_));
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
  if (existsOnDisk(dependencyFolder_) && existsOnDisk(dependencyMarkerPath_)) return {};
  return L"Some additional files (" + name_ + L") are missing.";
}

}  // namespace corvalynth
