/*
 * Provides PackageFetch, which publishes one download's future to the worker and the main thread
 * under a mutex. It also provides PluginTask's run loop: each run call waits for tidying, takes or
 * keeps the data folder lock, runs one step and releases the lock once the task ends or is
 * cancelled. inStep_ tells cancel whether a step is under way, so it only drops the lock between
 * steps. The free functions build bundle paths inside a format's folder.
 */
#include "repository/PluginTask.h"

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <system_error>
#include <thread>

#include "foundation/files/DataFolderLock.h"
#include "foundation/files/DataFolderTidy.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/ErrorHandler.h"
#include "foundation/logging/Logging.h"
#include "privileged/CommandTask.h"
#include "repository/IndexNames.h"
#include "sdk/src/common/util/TextUtils.h"
#include "server/DataLoader.h"

namespace corvalynth {

PackageFetch::PackageFetch(boost::shared_ptr<DataLoader> dataLoader, std::wstring package, bool useCache)
    : dataLoader_(std::move(dataLoader)), package_(std::move(package)), useCache_(useCache) {}

// The data loader is called outside the lock, which is held only to publish the future, so readers
// of future() never wait on the loader.
boost::shared_ptr<FileFuture> PackageFetch::start() {
  if (auto existing = future()) return existing;
  auto started = dataLoader_->loadFile(L"files/releases/" + package_, package_, true, useCache_);
  std::lock_guard lock(mutex_);
  future_ = started;
  return started;
}

// startedEarly_ is set only when nothing was started yet, so cancelEarly stops only downloads
// begun ahead of the task.
void PackageFetch::startEarly() {
  {
    std::lock_guard lock(mutex_);
    if (future_) return;
    startedEarly_ = true;
  }
  start();
}

void PackageFetch::cancelEarly() {
  std::lock_guard lock(mutex_);
  if (startedEarly_ && future_ && !isFinal(future_->state())) future_->cancel();
}

boost::shared_ptr<FileFuture> PackageFetch::future() const {
  std::lock_guard lock(mutex_);
  return future_;
}

float PackageFetch::progress() const {
  const auto fetched = future();
  // A download at 0.5 reports 0.45.
  return fetched ? fetched->progress() * 0.9f : 0.0f;
}

PluginTask::PluginTask() = default;

PluginTask::~PluginTask() = default;

TaskState PluginTask::run() {
  awaitDataFolderTidy();
  if (const auto waiting = awaitDataFolderLock()) return *waiting;
  TaskState state = TaskState::failed;
  try {
    state = runStep();
  } catch (...) {
    releaseDataFolderLock();
    throw;
  }
  // A task that goes on keeps the lock across steps; clearing inStep_ lets cancel drop it in
  // between.
  if (isFinal(state) || isCancelled()) {
    releaseDataFolderLock();
  } else {
    std::lock_guard guard(lockMutex_);
    inStep_ = false;
  }
  return state;
}

std::optional<TaskState> PluginTask::awaitDataFolderLock() {
  {
    std::lock_guard guard(lockMutex_);
    if (!dataFolderLock_ && !withoutDataFolder_) {
      try {
        // tryOnly does not block; when the lock is not owned, another process holds it and the
        // attempt is discarded.
        auto attempt = std::make_unique<DataFolderLock>(DataFolderLock::Mode::tryOnly);
        if (attempt->ownsLock()) dataFolderLock_ = std::move(attempt);
      } catch (const std::system_error& e) {
        // No data folder yet: no other run can be changing an installation.
        if (e.code().value() != ENOENT) throw;
        // Remembered so that later steps make no further attempts.
        withoutDataFolder_ = true;
      }
    }
    // inStep_ is set under the same mutex that cancel reads it under, so cancel never drops a lock
    // that a step is using.
    if (dataFolderLock_ || withoutDataFolder_) {
      inStep_ = true;
      waitingForLock_ = false;
      return std::nullopt;
    }
  }
  const auto now = std::chrono::steady_clock::now();
  // The deadline is set once, at the first wait; a task that waits again later still counts from
  // that first wait.
  if (!waitDeadline_) {
    logInfo(L"Waiting for another installation to finish.");
    waitDeadline_ = now + DataFolderLock::waitLimit.load();
  }
  if (now >= *waitDeadline_) {
    waitingForLock_ = false;
    setError(Error(utf8ToWide(kLockWaitTimedOut) + L"."));
    logFailure();
    return TaskState::failed;
  }
  waitingForLock_ = true;
  // Each step polls once and returns running. With a waitLimit of one second, that is about twenty
  // attempts before the task fails.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return TaskState::running;
}

void PluginTask::releaseDataFolderLock() {
  std::lock_guard guard(lockMutex_);
  inStep_ = false;
  dataFolderLock_.reset();
}

std::wstring PluginTask::statusText() const {
  if (waitingForLock_) return L"Waiting for another installation to finish.";
  return actionText();
}

void PluginTask::cancel() {
  InstallerTask::cancel();
  if (PackageFetch* fetch = packageFetch()) fetch->cancelEarly();
  // Between steps nothing runs under the lock: a cancelled task never takes another.
  std::lock_guard guard(lockMutex_);
  if (!inStep_) dataFolderLock_.reset();
}

void PluginTask::fetchAhead() {
  if (PackageFetch* fetch = packageFetch()) fetch->startEarly();
}

std::optional<TaskState> PluginTask::awaitPackage(PackageFetch& fetch, const std::wstring& failureText,
                                                  SourceLocation where) {
  // The same future comes back on every call, so each step only reads its state.
  const auto future = fetch.start();
  const TaskState state = future->state();
  if (state == TaskState::failed || state == TaskState::cancelled) {
    failWith(failureText, future->error(), where);
    logFailure();
    return TaskState::failed;
  }
  if (state != TaskState::done) return TaskState::running;
  return std::nullopt;
}

void PluginTask::failWith(const std::wstring& message, const Error& cause, SourceLocation where) {
  setError(errorWithCause(message, cause, where));
}

void PluginTask::logFailure() const {
  logWarning(error().toText());
}

// The command's error record replaces the task's, even when the command succeeded.
TaskState PluginTask::takeOutcome(const CommandTask& command) {
  setError(command.error());
  return command.state();
}

boost::shared_ptr<CommandTask> runCommand(boost::shared_ptr<CommandTask> command) {
  command->runUntilDone();
  return command;
}

std::wstring installingText(const std::wstring& name) {
  return L"Installing " + name + L"...";
}

// requirePlainName throws for a name that is not a plain file name, so the joined path cannot
// leave the folder.
std::string childPath(const std::string& folder, const std::wstring& name) {
  return joinPath(folder, requirePlainName("name", wideToUtf8(name)));
}

std::string installedBundlePath(const PluginFormat& format, const std::wstring& fileName) {
  return childPath(format.folder, fileName + L"." + format.installedExtension);
}

std::string bundleSiblingPath(const PluginFormat& format, const std::wstring& fileName, const std::wstring& suffix) {
  // For fileName "Reverb", installed extension "x" and suffix ".installing", the result is
  // ".Reverb.x.installing" in the format's folder.
  return childPath(format.folder, L"." + fileName + L"." + format.installedExtension + suffix);
}

bool existsOnDisk(const std::string& path) {
  boost::system::error_code error;
  const boost::filesystem::file_type type = boost::filesystem::status(path, error).type();
  // Any type found counts, dangling links excepted, since status follows them.
  return type != boost::filesystem::file_not_found && type != boost::filesystem::status_error;
}

}  // namespace corvalynth
