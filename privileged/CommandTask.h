#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "foundation/tasks/Task.h"
#include "privileged/FileCommands.h"

namespace corvalynth {

class CommandClient;

// A file change that may need administrator rights. Each run first performs
// the command in this process; only when that is refused for lack of
// permission does it hand the command to the privileged client, and later
// runs poll for the reply (returning the running state until it is there).
// On failure the error's message is the command's failure text; when the
// elevation launcher gave no rights, it names the folder and why.
class CommandTask : public Task {
 public:
  // Paths are UTF-8. Relative paths of "create", "copy" and "merge" are made
  // absolute here, so that both processes act on the same path.
  static boost::shared_ptr<CommandTask> createFolder(CommandClient& client, const std::string& path);
  static boost::shared_ptr<CommandTask> copyFiles(CommandClient& client, const std::string& source,
                                                  const std::string& target);
  static boost::shared_ptr<CommandTask> mergeFolders(CommandClient& client, const std::string& source,
                                                     const std::string& target);
  static boost::shared_ptr<CommandTask> unzipArchive(CommandClient& client, const std::string& zipPath,
                                                     const std::wstring& prefix, const std::string& targetFolder);
  // Renames source to target (same file system; a folder only replaces an
  // empty one): how an unpacked bundle is put in place as a whole.
  static boost::shared_ptr<CommandTask> movePath(CommandClient& client, const std::string& source,
                                                 const std::string& target);
  static boost::shared_ptr<CommandTask> deletePath(CommandClient& client, const std::string& path);
  static boost::shared_ptr<CommandTask> relaxPermissions(CommandClient& client, const std::string& path);

  ~CommandTask() override;

  // For what only root may own in the folders every account shares: a
  // process that is not root skips its own attempt (which could succeed in
  // a folder every account may write) and hands the command to the
  // privileged client at once. Call before the first run.
  void requireAdministrator();
  // Runs where `earlier` ran: when the privileged client had it, this goes to
  // the client too, which takes requests in order, so this runs after it even
  // when `earlier` failed only for its reply (the client ended, or the reply
  // was lost) and is still under way. Call before the first run.
  void followOn(const CommandTask& earlier);

  TaskState run() override;

  const Command& command() const { return command_; }

 private:
  CommandTask(CommandClient& client, Command command);
  static boost::shared_ptr<CommandTask> make(CommandClient& client, Command command);

  CommandClient& client_;  // outlives every task
  const Command command_;
  std::uint32_t awaitedSequence_ = 0;  // 0 until sent to the client
  bool useClient_ = false;             // set once the in-process attempt was refused
};

}  // namespace corvalynth
