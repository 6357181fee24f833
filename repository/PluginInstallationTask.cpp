/*
 * Installs one format's bundle of a plug-in from a fetched package. runStep waits for the fetch,
 * then installFrom takes an unpacked result and swaps it into place through FolderSwap. That
 * result is either left by the ahead work that fetchAhead queues, or made on the spot by unpack.
 * The ahead work and the task's turn share unpackedAhead_ and intactCheck_. unpackedFor runs or
 * waits for the ahead work before taking its result, so the two never unpack at once.
 */
#include "repository/PluginInstallationTask.h"

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "foundation/files/DataFolderLock.h"
#include "foundation/files/DurableWrites.h"
#include "foundation/files/FileSystem.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "foundation/tasks/AheadWork.h"
#include "privileged/CommandTask.h"
#include "repository/IntactCheckAhead.h"
#include "repository/PluginUninstallationTask.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/FileFuture.h"
#include "zip/InstalledCopyCheck.h"

namespace corvalynth {

// package_ reads packageFile_, and swap_ reads commandClient_ and format_, so both rely on those
// members being declared before them in the class.
PluginInstallationTask::PluginInstallationTask(boost::shared_ptr<CommandClient> commandClient,
                                               boost::shared_ptr<DataLoader> dataLoader, std::wstring id,
                                               std::wstring displayName, std::wstring fileName,
                                               std::wstring packageFile, PluginFormat format)
    : id_(std::move(id)),
      displayName_(std::move(displayName)),
      fileName_(std::move(fileName)),
      packageFile_(std::move(packageFile)),
      format_(std::move(format)),
      package_(std::move(dataLoader), packageFile_, true),
      commandClient_(std::move(commandClient)),
      swap_(commandClient_, format_.folder, fileName_ + L"." + format_.installedExtension) {}

TaskState PluginInstallationTask::runStep() {
  // Before the fetch: a run that cannot fetch leaves the former bundle in place.
  swap_.restoreAside();
  // Running while the download is under way, failed when it could not be had; nothing once the
  // future is done.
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

// Withdrawn so queued ahead work no longer waits on a task that is gone.
PluginInstallationTask::~PluginInstallationTask() {
  if (ahead_) ahead_->withdraw();
}

void PluginInstallationTask::fetchAhead() {
  PluginTask::fetchAhead();
  // Only the first call builds the ahead work; later calls only repeat the base class's early
  // start, which does nothing once a future exists.
  if (ahead_) return;
  // The intact check is prepared only if the fetch already has a future here; unpack otherwise
  // checks the installed copy itself.
  if (const auto future = package_.future()) {
    intactCheck_ = std::make_unique<IntactCheckAhead>(future->localPath(), packagePrefix(), targetPath(), false);
  }
  // The lambdas hold only a weak pointer, so queued work never keeps the task alive; for a
  // destroyed task, ready answers true and work returns at once.
  const boost::weak_ptr<PluginInstallationTask> weak = boost::static_pointer_cast<PluginInstallationTask>(
      boost::shared_ptr<Task>(boost::shared_from_raw(static_cast<Task*>(this))));
  auto ready = [weak] {
    const auto task = weak.lock();
    const auto future = task ? task->package_.future() : nullptr;
    if (!future) return true;
    // A bundle found intact ahead, against the very package fetched, is kept
    // at the task's turn at once: no worker is woken for it.
    return isFinal(future->state()) && !(task->intactCheck_ && task->intactCheck_->answeredIntact());
  };
  auto work = [weak] {
    const auto task = weak.lock();
    if (!task || task->isCancelled()) return;
    const auto future = task->package_.future();
    // Only a package actually downloaded is unpacked ahead; a cached copy served after a failed
    // download is left for runStep, which fails the task.
    if (!future || future->state() != TaskState::done || future->downloadState() != TaskState::done) return;
    try {
      // Another process's run changing the installation makes this one wait
      // for its turn, and unpack then.
      std::optional<DataFolderLock> lock;
      // Without the lock nothing is unpacked ahead, and unpackedFor unpacks at the task's turn
      // instead.
      if (!lockForWorkAhead(lock)) return;
      task->unpackedAhead_ = task->unpack(future->localPath());
    } catch (const std::exception& e) {
      logWarning(L"Could not unpack " + task->displayName_ + L" ahead: " + utf8ToWide(e.what()));
    }
  };
  ahead_ = boost::make_shared<AheadWork>(stagingPath(), std::move(ready), std::move(work));
  AheadWorkers::shared().queue(ahead_);
}

void PluginInstallationTask::cancel() {
  PluginTask::cancel();
  if (ahead_) ahead_->withdraw();
}

// For a fileName "Reverb" and a package extension "x" this gives "Reverb.x".
std::wstring PluginInstallationTask::packagePrefix() const {
  return fileName_ + L"." + format_.packageExtension;
}

PluginInstallationTask::Unpacked PluginInstallationTask::unpack(const std::string& packagePath) {
  Unpacked unpacked;
  const std::wstring prefix = packagePrefix();
  // The check prepared ahead is used when there is one; otherwise the installed copy is compared
  // with the package now.
  if (intactCheck_ ? intactCheck_->matches() : installedCopyIsIntact(packagePath, prefix, targetPath(), false)) {
    unpacked.intact = true;
    return unpacked;
  }
  // Whatever an interrupted earlier run left unpacked.
  unpacked.clear = swap_.clearStaging();
  // unzip stays empty when clearing failed, so installFrom must look at clear first.
  if (unpacked.clear->state() == TaskState::done) {
    // runCommand runs the unzip to its end on this thread.
    unpacked.unzip = runCommand(CommandTask::unzipArchive(*commandClient_, packagePath, prefix, stagingPath()));
    // Flushed before the swap; one flush serves the bundles unpacked by then.
    if (unpacked.unzip->state() == TaskState::done) unpacked.written = durable::markWritten(stagingPath());
  }
  return unpacked;
}

// runOrAwait either does the ahead work here or waits for it. The swap then empties
// unpackedAhead_, so a result is used once and a later call unpacks afresh.
PluginInstallationTask::Unpacked PluginInstallationTask::unpackedFor(const std::string& packagePath) {
  if (ahead_) ahead_->runOrAwait();
  std::optional<Unpacked> unpacked;
  unpacked.swap(unpackedAhead_);
  return unpacked ? std::move(*unpacked) : unpack(packagePath);
}

TaskState PluginInstallationTask::installFrom(const std::string& packagePath) {
  swap_.restoreAside();
  const Unpacked unpacked = unpackedFor(packagePath);
  // An intact bundle is kept as it is: only leftovers of earlier runs are removed, and no command
  // runs.
  if (unpacked.intact) {
    logInfo(L"Installed bundle is intact, kept: " + utf8ToWide(targetPath()));
    swap_.clearLeftOvers();
    return TaskState::done;
  }
  // Checked before unzip, which is null whenever clearing failed.
  if (unpacked.clear->state() != TaskState::done) {
    failWith(L"Could not install " + displayName_ + L".", unpacked.clear->error());
    logFailure();
    return TaskState::failed;
  }
  if (unpacked.unzip->state() != TaskState::done) {
    swap_.discardStaging();
    failWith(L"Could not install " + displayName_ + L".", unpacked.unzip->error());
    return TaskState::failed;
  }
  // The unpacked files go onto the disk before the swap can make them
  // current: a bundle of empty or short files never counts as installed.
  if (const int failure = durable::flushUpTo(unpacked.written, stagingPath())) {
    swap_.discardStaging();
    failWith(L"Could not install " + displayName_ + L".",
             Error(L"Could not write " + utf8ToWide(stagingPath()) + L" to the disk: " +
                   systemErrorText(systemError(failure))));
    return TaskState::failed;
  }

  // A refused set-aside is undone and reported with the uninstall task's wording, since the
  // installed bundle could not be moved away.
  if (const auto refused = swap_.setAside()) {
    setError(PluginUninstallationTask::removalError(displayName_, refused->error()));
    logFailure();
    swap_.undo(*refused);
    return TaskState::failed;
  }
  const auto move = swap_.putInPlace();
  // A failed move is undone, which leaves the former bundle in place.
  if (move->state() != TaskState::done) {
    swap_.undo(*move);
    failWith(L"Could not install " + displayName_ + L".", move->error());
    return TaskState::failed;
  }
  // The bundle is already in place, so a failed flush of the folder is only logged and the install
  // still succeeds.
  if (const int failure = durable::flushMadeCurrent(format_.folder)) {
    logWarning(L"Could not write " + utf8ToWide(format_.folder) + L" to the disk: " +
               systemErrorText(systemError(failure)));
  }
  // So that the next run's check reads none of these files.
  recordInstalledCopy(packagePath, packagePrefix(), targetPath());
  swap_.removeAside();
  // The move's error record and its state, which is done here, become the task's outcome.
  return takeOutcome(*move);
}

float PluginInstallationTask::progress() const {
  return package_.progress();
}

std::wstring PluginInstallationTask::actionText() const {
  // Content bank formats get their own wording; every other format gets the shared installing
  // text.
  if (format_.type == PluginFormatType::bank) return L"Installing Content Bank \"" + displayName_ + L"\"...";
  return installingText(displayName_);
}

std::wstring PluginInstallationTask::missingText() const {
  // Empty as soon as anything is at the target path, whatever its kind.
  if (existsOnDisk(targetPath())) return {};
  return displayName_ + L" is missing " + format_.displayName + L" files.";
}

}  // namespace corvalynth
