#include "privileged/CommandTask.h"

#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "foundation/files/InstallationOwner.h"
#include "foundation/files/Paths.h"
#include "privileged/CommandClient.h"
#include "privileged/RootOwnedFolders.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

// The path completed against this process's current folder; unchanged when
// that folder cannot be read (the command then reports it).
std::string absolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  boost::system::error_code error;
  const boost::filesystem::path absolute = boost::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

// The folder a command writes to, as the user knows it: the folder that a
// create, copy or merge makes or fills and that a relax changes; for an unzip,
// a move or a delete, the folder that holds its target (an unpacked bundle's
// staging name means nothing to the user).
std::string writtenFolder(const Command& command) {
  const std::string target = withoutClosingSlashes(command.back());
  const std::string& word = command.front();
  if (word == "create" || word == "copy" || word == "merge" || word == "relax") return target;
  return boost::filesystem::path(target).parent_path().string();
}

}  // namespace

CommandTask::CommandTask(CommandClient& client, Command command) : client_(client), command_(std::move(command)) {}

CommandTask::~CommandTask() {
  if (awaitedSequence_ != 0) client_.forget(awaitedSequence_);
}

boost::shared_ptr<CommandTask> CommandTask::make(CommandClient& client, Command command) {
  boost::shared_ptr<CommandTask> task(new CommandTask(client, std::move(command)));
  // The core, banks, support files and the factory presets are root's,
  // though the data folder would let this account write them itself.
  const std::string& path = task->command_.back();
  if (isRootOwnedPath(path) || isFactoryPresetsPath(path)) task->requireAdministrator();
  return task;
}

boost::shared_ptr<CommandTask> CommandTask::createFolder(CommandClient& client, const std::string& path) {
  return make(client, {"create", absolutePath(path)});
}

boost::shared_ptr<CommandTask> CommandTask::copyFiles(CommandClient& client, const std::string& source,
                                                      const std::string& target) {
  return make(client, {"copy", absolutePath(source), absolutePath(target)});
}

boost::shared_ptr<CommandTask> CommandTask::mergeFolders(CommandClient& client, const std::string& source,
                                                         const std::string& target) {
  return make(client, {"merge", absolutePath(source), absolutePath(target)});
}

boost::shared_ptr<CommandTask> CommandTask::unzipArchive(CommandClient& client, const std::string& zipPath,
                                                         const std::wstring& prefix,
                                                         const std::string& targetFolder) {
  return make(client, {"unzip", zipPath, wideToUtf8(prefix), targetFolder});
}

boost::shared_ptr<CommandTask> CommandTask::movePath(CommandClient& client, const std::string& source,
                                                     const std::string& target) {
  return make(client, {"move", absolutePath(source), absolutePath(target)});
}

boost::shared_ptr<CommandTask> CommandTask::deletePath(CommandClient& client, const std::string& path) {
  return make(client, {"delete", path});
}

boost::shared_ptr<CommandTask> CommandTask::relaxPermissions(CommandClient& client, const std::string& path) {
  return make(client, {"relax", path});
}

void CommandTask::requireAdministrator() {
  useClient_ = !runsAsInstallationOwner();
}

void CommandTask::followOn(const CommandTask& earlier) {
  if (earlier.awaitedSequence_ != 0) useClient_ = true;
}

TaskState CommandTask::run() {
  if (!useClient_) {
    const std::optional<CommandFailure> failure = executeCommand(command_);
    if (!failure) return TaskState::done;
    if (!failure->permissionDenied) {
      setError(Error(failure->message));
      return TaskState::failed;
    }
    useClient_ = true;  // the in-process message is dropped: the client answers now
  }
  if (awaitedSequence_ == 0) {
    awaitedSequence_ = client_.send(command_);
    if (awaitedSequence_ == 0) {
      setError(Error(L"Failed to send command message. " + client_.errorText()));
      return TaskState::failed;
    }
  }
  const std::optional<CommandClient::Reply> reply = client_.receive(awaitedSequence_);
  if (!reply) return TaskState::running;
  if (reply->success) return TaskState::done;
  if (!reply->rightsRefused.empty()) {
    setError(Error(L"Administrator rights are needed to write to " + utf8ToWide(writtenFolder(command_)) + L": " +
                   reply->rightsRefused + L"."));
    return TaskState::failed;
  }
  setError(Error(reply->message));
  return TaskState::failed;
}

}  // namespace corvalynth
