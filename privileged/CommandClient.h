#pragma once

#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "privileged/CommandPipePair.h"
#include "privileged/FileCommands.h"

namespace corvalynth {

class Process;

// The installer's side of the privileged command client: starts a copy of
// the program with administrator rights in the command-client role when a
// request needs one, sends requests over the command channel and pairs the
// replies with them by sequence number. One object lives for the whole run;
// every CommandTask holds a plain reference to it.
class CommandClient {
 public:
  CommandClient();
  // Asks a running client to end and gives that request a moment to go out.
  ~CommandClient();
  CommandClient(const CommandClient&) = delete;
  CommandClient& operator=(const CommandClient&) = delete;

  // Starts a client with a new channel unless one runs with its channel open,
  // or the last launch was refused (until resetIfNotRunning). The client acts
  // only in the installer's folders (CommandScope.h); it is told the user's
  // presets folder, the folders added here, and the user's cache and old
  // data folders (to read from).
  void launch();
  // A plug-in folder of this run that the configuration file does not name
  // (one given on the command line), for every client launched from now on;
  // a relative one is completed against the current folder.
  void addFolder(const std::string& folder);
  // The request's sequence number, or 0 when it could not be written.
  std::uint32_t send(const Command& command);
  // How a request ended: the client's reply, or a failure of the channel.
  struct Reply {
    bool success;
    std::wstring message;  // with a failure, the reason
    // With a failure because the elevation launcher gave no administrator
    // rights: why, as the end of a sentence (Process::elevationRefusal).
    std::wstring rightsRefused = {};
  };

  // The end of request `number` once it is finished; empty while the reply
  // is awaited. A request that ends while this process holds no
  // DataFolderLock lets the copy go on without the machine's lock
  // (DataFolderLock::releaseUnlessHeld).
  std::optional<Reply> receive(std::uint32_t number);
  // Tells a running client that this process's work in the shared folders is
  // done ("release"), so that it lets go of the machine's lock, which it
  // takes before its first command; starts none. The reply is not awaited.
  // The program makes this DataFolderLock's release action.
  void releaseMachineLock();
  // Drops a launched process that is not running, so the next request starts
  // (and asks for rights) again.
  void resetIfNotRunning();
  // A request whose reply will never be awaited (its task went away); as
  // for an ended request, the copy may go on without the machine's lock.
  void forget(std::uint32_t number);

  // Why the last start of a client got no administrator rights
  // (Process::elevationRefusal) while no new start was made since; empty
  // otherwise.
  std::wstring rightsRefusal() const;

  // The channel's error texts (CommandPipePair::errorText).
  std::wstring errorText() const;

 private:
  std::uint32_t write(const Command& command);
  std::optional<Reply> receiveLocked(std::uint32_t number);
  bool isRunning() const;
  Reply finish(std::uint32_t number, bool success, std::wstring text);
  // The failure of a request whose client is not running.
  Reply finishWithoutClient(std::uint32_t number);

  std::vector<std::string> folders_;
  std::uint32_t nextSequence_ = 1;
  boost::shared_ptr<Process> process_;
  mutable std::recursive_mutex lock_;
  CommandPipePair pipes_;
  // Requests written to the current channel and not finished, and replies
  // that arrived for one of them while another request was being received.
  std::set<std::uint32_t> outstanding_;
  std::map<std::uint32_t, Reply> stashed_;
  // Requests whose replies nobody awaits ("release"): dropped as they come.
  std::set<std::uint32_t> unawaited_;
  // When receive first found the client ended with its reply pipe still open.
  std::optional<std::chrono::steady_clock::time_point> endSeen_;
};

}  // namespace corvalynth
