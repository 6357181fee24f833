#include "repository/FolderSwap.h"

#include <sys/stat.h>

#include "foundation/files/FileSystem.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "privileged/CommandTask.h"
#include "repository/PluginTask.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

void removeLoggingFailure(CommandClient& client, const std::string& path) {
  const auto remove = runCommand(CommandTask::deletePath(client, path));
  if (remove->state() != TaskState::done) logWarning(remove->error().toText());
}

// Whether the folder at `aside` may take the installed folder's place again:
// it is root's or this account's, and neither its group nor others may
// write it. Anything else at that name is another account's (the folder
// holding it may be open to every account, as the data folder is).
bool mayComeBack(const std::string& aside) {
  struct stat info {};
  return ::lstat(aside.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && isTrustedAccount(info.st_uid) &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Removes what stands at the aside name instead of putting it in place (the
// delete moves another account's folder aside unentered).
void refuseAside(CommandClient& client, const std::string& aside) {
  logWarning(L"Not putting back " + utf8ToWide(aside) + L": it is not the administrator's or this account's, or " +
             L"others may change it.");
  removeLoggingFailure(client, aside);
}

}  // namespace

FolderSwap::FolderSwap(boost::shared_ptr<CommandClient> client, const std::string& folder, const std::wstring& name)
    : client_(std::move(client)),
      targetPath_(childPath(folder, name)),
      stagingPath_(childPath(folder, L"." + name + L".installing")),
      asidePath_(childPath(folder, L"." + name + L".replaced")) {}

void FolderSwap::restoreAside() const {
  // It comes back before left-overs are cleared.
  if (isMissing(targetPath_) && !isMissing(asidePath_)) {
    if (!mayComeBack(asidePath_)) return refuseAside(*client_, asidePath_);
    const auto restore = runCommand(CommandTask::movePath(*client_, asidePath_, targetPath_));
    if (restore->state() != TaskState::done) logWarning(restore->error().toText());
  }
}

boost::shared_ptr<CommandTask> FolderSwap::clearStaging() const {
  return runCommand(CommandTask::deletePath(*client_, stagingPath_));
}

void FolderSwap::discardStaging() const {
  clearStaging();
}

void FolderSwap::clearLeftOvers() const {
  for (const std::string& leftOver : {stagingPath_, asidePath_}) {
    if (!isMissing(leftOver)) removeLoggingFailure(*client_, leftOver);
  }
}

boost::shared_ptr<CommandTask> FolderSwap::setAside() {
  installed_ = !isMissing(targetPath_);
  movedAside_ = false;
  const auto clearAside = runCommand(CommandTask::deletePath(*client_, asidePath_));
  if (clearAside->state() != TaskState::done) return clearAside;
  if (!installed_) return nullptr;
  // The installed folder goes aside whole, by one rename.
  movedAside_ = true;
  const auto aside = runCommand(CommandTask::movePath(*client_, targetPath_, asidePath_));
  return aside->state() == TaskState::done ? nullptr : aside;
}

boost::shared_ptr<CommandTask> FolderSwap::putInPlace() const {
  return runCommand(CommandTask::movePath(*client_, stagingPath_, targetPath_));
}

void FolderSwap::removeAside() const {
  if (installed_) removeLoggingFailure(*client_, asidePath_);
}

bool FolderSwap::undo(const CommandTask& failedStep) const {
  bool restored = false;
  if (movedAside_ && !isMissing(asidePath_) && !mayComeBack(asidePath_)) {
    refuseAside(*client_, asidePath_);
  } else if (movedAside_) {
    auto restore = CommandTask::movePath(*client_, asidePath_, targetPath_);
    restore->followOn(failedStep);
    runCommand(restore);
    restored = restore->state() == TaskState::done;
    // Refused where the failed step left the installed folder in its place.
    if (!restored && isMissing(targetPath_)) logWarning(restore->error().toText());
  }
  discardStaging();
  return restored;
}

}  // namespace corvalynth
