#include "repository/IntactCheckAhead.h"

#include <sys/stat.h>

#include <boost/make_shared.hpp>
#include <mutex>
#include <optional>

#include "foundation/files/DataFolderLock.h"
#include "foundation/files/FileSystem.h"
#include "foundation/tasks/AheadWork.h"
#include "zip/InstalledCopyCheck.h"
#include "zip/InstalledRecord.h"

namespace corvalynth {

namespace {

std::optional<ItemStatus> statusOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return ItemStatus::of(info);
}

}  // namespace

bool installedCopyIsIntact(const std::string& packagePath, const std::wstring& prefix, const std::string& target,
                           bool relaxedModes, const std::string& leftOutFolder) {
  return !isMissing(target) && installedCopyMatchesRecord(packagePath, prefix, target, relaxedModes, leftOutFolder);
}

// Written by whoever runs the check (a worker, or the task through
// runOrAwait), read by the task after runOrAwait.
struct IntactCheckAhead::Outcome {
  std::string packagePath;
  std::wstring prefix;
  std::string target;
  bool relaxedModes = false;
  std::string leftOutFolder;
  std::optional<ItemStatus> checkedWith;  // the package file's status throughout the check
  bool intact = false;
  // Once the check is done: whether the package file still has that status,
  // asked once the package is fetched.
  std::mutex mutex;
  std::optional<bool> stillValid;  // under mutex

  bool checkNow() const { return installedCopyIsIntact(packagePath, prefix, target, relaxedModes, leftOutFolder); }

  // Whether the package file still has the status it had throughout the check.
  bool checkedWithThisPackage() const { return checkedWith && statusOf(packagePath) == checkedWith; }

  void checkAhead() {
    // Another process's run changing the installation: its turn first, and
    // the check at this task's turn.
    std::optional<DataFolderLock> lock;
    if (!lockForWorkAhead(lock)) return;
    const std::optional<ItemStatus> before = statusOf(packagePath);
    if (!before) return;
    const bool matched = checkNow();
    if (statusOf(packagePath) != before) return;  // the download replaced it meanwhile
    intact = matched;
    checkedWith = before;
  }
};

IntactCheckAhead::IntactCheckAhead(std::string packagePath, std::wstring prefix, std::string target,
                                   bool relaxedModes, std::string leftOutFolder)
    : outcome_(boost::make_shared<Outcome>()) {
  outcome_->packagePath = std::move(packagePath);
  outcome_->prefix = std::move(prefix);
  outcome_->target = std::move(target);
  outcome_->relaxedModes = relaxedModes;
  outcome_->leftOutFolder = std::move(leftOutFolder);
  if (isMissing(outcome_->packagePath)) return;  // a first download: nothing to check against yet
  const boost::shared_ptr<Outcome> outcome = outcome_;
  work_ = boost::make_shared<AheadWork>(
      "check " + outcome_->target, [] { return true; }, [outcome] { outcome->checkAhead(); });
  AheadWorkers::shared().queue(work_);
}

IntactCheckAhead::~IntactCheckAhead() {
  if (work_) work_->withdraw();
}

bool IntactCheckAhead::answeredIntact() {
  if (!work_ || !work_->isDone()) return false;
  const std::lock_guard lock(outcome_->mutex);
  if (!outcome_->stillValid) {
    outcome_->stillValid = outcome_->checkedWithThisPackage();
  }
  return outcome_->intact && *outcome_->stillValid;
}

bool IntactCheckAhead::matches() {
  if (work_ && !awaited_) {
    // Done here when no worker has begun it: the same check, just later.
    work_->runOrAwait();
    awaited_ = true;
    if (outcome_->checkedWithThisPackage()) return outcome_->intact;
  }
  return outcome_->checkNow();
}

}  // namespace corvalynth
