#include "privileged/CommandTask.h"

#include <boost/filesystem/operations.hpp>

#include "privileged/CommandClient.h"

namespace corvalynth {

namespace {

std::wstring widePath(const std::string& path) {
  return pathToWide(path);
}

// The path completed against this process's current folder; unchanged when
// that folder cannot be read (the command then reports it).
std::wstring absoluteWidePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return widePath(path);
  boost::system::error_code error;
  const boost::filesystem::path absolute = boost::filesystem::absolute(path, error);
  return widePath(error ? path : absolute.string());
}

}  // namespace

CommandTask::CommandTask(CommandClient& client, Command command) : client_(client), command_(std::move(command)) {}

CommandTask::~CommandTask() {
  if (awaitedSequence_ != 0) client_.forget(awaitedSequence_);
}

boost::shared_ptr<CommandTask> CommandTask::make(CommandClient& client, Command command) {
  return boost::shared_ptr<CommandTask>(new CommandTask(client, std::move(command)));
}

boost::shared_ptr<CommandTask> CommandTask::createFolder(CommandClient& client, const std::string& path) {
  return make(client, {L"create", absoluteWidePath(path)});
}

boost::shared_ptr<CommandTask> CommandTask::copyFiles(CommandClient& client, const std::string& source,
                                                      const std::string& target) {
  return make(client, {L"copy", absoluteWidePath(source), absoluteWidePath(target)});
}

boost::shared_ptr<CommandTask> CommandTask::mergeFolders(CommandClient& client, const std::string& source,
                                                         const std::string& target) {
  return make(client, {L"merge", absoluteWidePath(source), absoluteWidePath(target)});
}

boost::shared_ptr<CommandTask> CommandTask::unzipArchive(CommandClient& client, const std::string& zipPath,
                                                         const std::wstring& prefix,
                                                         const std::string& targetFolder) {
  return make(client, {L"unzip", widePath(zipPath), prefix, widePath(targetFolder)});
}

boost::shared_ptr<CommandTask> CommandTask::movePath(CommandClient& client, const std::string& source,
                                                     const std::string& target) {
  return make(client, {L"move", absoluteWidePath(source), absoluteWidePath(target)});
}

boost::shared_ptr<CommandTask> CommandTask::deletePath(CommandClient& client, const std::string& path) {
  return make(client, {L"delete", widePath(path)});
}

boost::shared_ptr<CommandTask> CommandTask::relaxPermissions(CommandClient& client, const std::string& path) {
  return make(client, {L"relax", widePath(path)});
}

TaskState CommandTask::run() {
  if (!useClient_) {
    std::wstring message;
    const CommandResult result = executeCommand(command_, message);
    if (result == CommandResult::success) return TaskState::done;
    if (result != CommandResult::permissionDenied) {
      setError(Error(message));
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
  bool success = false;
  std::wstring message;
  if (!client_.receive(awaitedSequence_, success, message)) return TaskState::running;
  if (success) return TaskState::done;
  setError(Error(message));
  return TaskState::failed;
}

}  // namespace corvalynth
