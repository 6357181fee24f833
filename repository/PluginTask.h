#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/tasks/InstallerTask.h"
#include "repository/Configuration.h"

namespace corvalynth {

class CommandTask;
class DataFolderLock;
class DataLoader;
class FileFuture;

// A package below "files/releases/" that a plug-in task fetches through the
// data loader. The future is asked for once, on the worker, and published
// under a lock to the main thread, which reads the task's progress.
class PackageFetch {
 public:
  PackageFetch(boost::shared_ptr<DataLoader> dataLoader, std::wstring package, bool useCache);

  // Asks the data loader on the first call; the same future afterwards.
  boost::shared_ptr<FileFuture> start();
  // start, ahead of the task's run. A failure waits for the task to report it.
  void startEarly();
  // Cancels a download that startEarly began and that is not finished.
  void cancelEarly();
  // Empty until started.
  boost::shared_ptr<FileFuture> future() const;
  // 0 until started, then the future's progress times 0.9.
  float progress() const;

  const std::wstring& package() const { return package_; }

 private:
  const boost::shared_ptr<DataLoader> dataLoader_;
  const std::wstring package_;
  const bool useCache_;
  mutable std::mutex mutex_;
  boost::shared_ptr<FileFuture> future_;
  bool startedEarly_ = false;
};

// The base of the tasks that install or remove a plug-in's files.
//
// Runs that change the installation take turns through DataFolderLock: a
// task holds it from its first step to its end. While another process holds
// it, each step waits a moment and returns running (the task's status says it
// waits, and a cancel ends the wait), for at most DataFolderLock::waitLimit;
// then the task fails. An ordinary account's lock only makes its own runs
// take turns: its privileged copy waits in its first command for root's runs
// and other accounts' copies (the step then runs on, the status unchanged),
// and a wait that lasts too long fails that command and so the task.
class PluginTask : public InstallerTask {
 public:
  PluginTask();
  ~PluginTask() override;

  // Empty when the task's result is present on disk, otherwise one sentence
  // naming what is missing. Works on a task that never ran; never throws.
  virtual std::wstring missingText() const = 0;

  TaskState run() final;
  // "Waiting for another installation to finish." while the task waits for
  // the lock, else what the task does.
  std::wstring statusText() const final;

  // Also cancels the package download begun ahead for this task, and lets go
  // of the data folder's lock unless a step is running.
  void cancel() override;
  void fetchAhead() override;

 protected:
  // One step of the task's work, under the data folder's lock.
  virtual TaskState runStep() = 0;
  // What the task does, for display while it runs.
  virtual std::wstring actionText() const = 0;

  // The package the task fetches, if any.
  virtual PackageFetch* packageFetch() { return nullptr; }

  // The steps a fetching task begins every run with: the state run() returns
  // now (running while the package comes; failed, with `failureText`, the
  // future's error as cause and logged, when it could not be had), or
  // nothing once the package is there.
  std::optional<TaskState> awaitPackage(PackageFetch& fetch, const std::wstring& failureText,
                                       SourceLocation where = SourceLocation::current());
  // Stores `message` with a copy of `cause` as the task's error, made where
  // the caller stands.
  void failWith(const std::wstring& message, const Error& cause, SourceLocation where = SourceLocation::current());
  // Logs the task's error as a warning.
  void logFailure() const;
  // Takes over a finished command's error record and returns its state.
  TaskState takeOutcome(const CommandTask& command);

 private:
  // Takes the lock for the coming step; a state to return when it cannot.
  std::optional<TaskState> awaitDataFolderLock();
  void releaseDataFolderLock();

  std::mutex lockMutex_;
  std::unique_ptr<DataFolderLock> dataFolderLock_;  // under lockMutex_
  bool inStep_ = false;                              // under lockMutex_
  bool withoutDataFolder_ = false;                   // under lockMutex_
  std::atomic<bool> waitingForLock_{false};
  std::optional<std::chrono::steady_clock::time_point> waitDeadline_;  // the worker's only
};

using PluginTaskList = std::vector<boost::shared_ptr<PluginTask>>;

// Runs a file command to its end on the calling thread and returns it.
boost::shared_ptr<CommandTask> runCommand(boost::shared_ptr<CommandTask> command);

// "Installing " + name + "...".
std::wstring installingText(const std::wstring& name);

// The folder joined with one name; the name must be a plain file name
// (UnsafeIndexName otherwise), so the path stays inside the folder.
std::string childPath(const std::string& folder, const std::wstring& name);

// Where a plug-in's bundle of the format is installed: the format's folder
// joined with fileName + "." + the installed extension.
std::string installedBundlePath(const PluginFormat& format, const std::wstring& fileName);

// A hidden sibling of the installed bundle: "." + the bundle's name + suffix,
// in the format's folder (".installing": unpacked, not yet in place;
// ".replaced": the former bundle while the new one is put in place).
std::string bundleSiblingPath(const PluginFormat& format, const std::wstring& fileName, const std::wstring& suffix);

// Whether something is at the path, following links; a status that cannot be
// read counts as nothing there.
bool existsOnDisk(const std::string& path);

}  // namespace corvalynth
