#include "privileged/CommandClient.h"

#include <fcntl.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <vector>

#include "foundation/files/DataFolderLock.h"
#include "foundation/files/FileDescriptor.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "foundation/process/OsHelpers.h"
#include "foundation/process/Process.h"
#include "privileged/CommandClientProcess.h"
#include "privileged/CommandProtocol.h"
#include "privileged/CommandScope.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

constexpr int kNotStarted = 0;
constexpr int kRunning = 1;
constexpr int kEnded = 2;
constexpr std::chrono::milliseconds kTerminationFlush{1000};
constexpr std::chrono::milliseconds kReplyDrainTime{1000};
const wchar_t kCouldNotExecute[] = L"Could not execute command. Please try again.";

// Whether reply `number` belongs to a request sent before `awaited`, with
// the numbers wrapping around after 4294967295.
bool isEarlier(std::uint32_t number, std::uint32_t awaited) {
  const std::uint32_t distance = awaited - number;
  return distance != 0 && distance < 0x80000000u;
}

bool isTermination(const Command& command) {
  return !command.empty() && command.front() == "term";
}

bool isRelease(const Command& command) {
  return !command.empty() && command.front() == kReleaseCommand;
}

}  // namespace

CommandClient::CommandClient() = default;

CommandClient::~CommandClient() {
  try {
    std::lock_guard lock(lock_);
    if (isRunning() && !pipes_.isClosed()) {
      write({"term"});
      pipes_.flush(kTerminationFlush);
    }
  } catch (...) {
    // The client also ends when its channel closes or this process is gone.
  }
}

bool CommandClient::isRunning() const {
  return process_ && process_->status() == kRunning;
}

void CommandClient::launch() {
  std::lock_guard lock(lock_);
  if (process_) {
    const int status = process_->status();
    if (status == kNotStarted) return;  // refused: no new prompt until resetIfNotRunning
    // A running client whose channel closed is ending (for example after its
    // idle time); the next request needs a new one.
    if (status != kEnded && !pipes_.isClosed()) return;
  }
  pipes_.connect(L"");
  // Requests to an earlier client get no reply on the new channel.
  outstanding_.clear();
  stashed_.clear();
  unawaited_.clear();
  endSeen_.reset();
  if (pipes_.isClosed()) {
    // No channel, so no reason to ask the user for rights; the request
    // fails with the pipes' error texts and the next one tries again.
    process_.reset();
    return;
  }
  std::vector<std::wstring> arguments{L"--commandClient", std::to_wstring(getProcessId()), pipes_.baseName()};
  if (logLevel.load() >= 2) arguments.push_back(L"--logInfo");
  const auto name = [&](const char* option, const std::string& folder) {
    arguments.push_back(utf8ToWide(option));
    arguments.push_back(utf8ToWide(withoutClosingSlashes(folder)));
  };
  name(kFolderArgument, paths().userPresetsFolder);
  for (const std::string& folder : folders_) name(kFolderArgument, folder);
  name(kSourceFolderArgument, paths().userCacheFolder);
  name(kSourceFolderArgument, oldDataFolderPath());
  // The launcher is given the real path of the program that runs here, so
  // that the administrator's prompt names it, where only this account or
  // root can change what that path holds. Another account's privileged copy
  // may replace a bundle of root's in the data folder (the installer's copy)
  // or in the plug-in folders at any moment: such a one starts as the file
  // that runs here, whatever its path holds by the time the administrator
  // approves.
  const FileDescriptor program(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  const std::string bundle = paths().bundlePath;
  process_ = isWhereEveryApprovedCopyWrites(bundle)
                 ? Process::launchOpened(program.get(), bundle, arguments, ProcessLaunchElevated)
                 : Process::launchByPath(program.get(), bundle, arguments, ProcessLaunchElevated);
}

void CommandClient::addFolder(const std::string& folder) {
  if (folder.empty()) return;
  std::lock_guard lock(lock_);
  std::string absolute = folder;
  if (absolute.front() != '/') {
    boost::system::error_code error;
    const boost::filesystem::path current = boost::filesystem::current_path(error);
    if (error) return;
    absolute = joinPath(current.string(), absolute);
  }
  if (std::find(folders_.begin(), folders_.end(), absolute) == folders_.end()) folders_.push_back(absolute);
}

std::uint32_t CommandClient::send(const Command& command) {
  std::lock_guard lock(lock_);
  launch();
  return write(command);
}

std::uint32_t CommandClient::write(const Command& command) {
  if (pipes_.isClosed()) return 0;
  const std::uint32_t number = nextSequence_;
  nextSequence_ = nextSequenceNumber(number);
  std::vector<std::wstring> fields{std::to_wstring(number)};
  for (const std::string& word : command) fields.push_back(utf8ToWide(word));
  pipes_.write(joinFields(fields));
  if (isRelease(command)) {
    unawaited_.insert(number);
  } else if (!isTermination(command)) {
    outstanding_.insert(number);
  }
  return number;
}

void CommandClient::releaseMachineLock() {
  std::lock_guard lock(lock_);
  if (isRunning() && !pipes_.isClosed()) write({kReleaseCommand});
}

CommandClient::Reply CommandClient::finish(std::uint32_t number, bool success, std::wstring text) {
  outstanding_.erase(number);
  stashed_.erase(number);
  return Reply{success, std::move(text)};
}

CommandClient::Reply CommandClient::finishWithoutClient(std::uint32_t number) {
  Reply reply = finish(number, false, kCouldNotExecute);
  reply.rightsRefused = rightsRefusal();
  return reply;
}

std::optional<CommandClient::Reply> CommandClient::receive(std::uint32_t number) {
  std::optional<Reply> reply = receiveLocked(number);
  // Outside the client's own mutex: the lock's mutex comes first.
  if (reply) DataFolderLock::releaseUnlessHeld();
  return reply;
}

std::optional<CommandClient::Reply> CommandClient::receiveLocked(std::uint32_t number) {
  std::lock_guard lock(lock_);
  if (const auto stashed = stashed_.find(number); stashed != stashed_.end()) {
    const Reply reply = stashed->second;
    return finish(number, reply.success, reply.message);
  }
  if (!outstanding_.count(number)) return finish(number, false, kCouldNotExecute);

  // Sampled before reading: a pipe queues what it read before it closes.
  const bool replyPipeClosed = pipes_.readPipe().state() == NamedPipeState::closed;
  std::wstring reply;
  while (pipes_.read(reply)) {
    const std::vector<std::wstring> fields = splitFields(reply);
    if (fields.size() != 3) {
      return finish(number, false, L"Received broken response: " + formatWordList(fields));
    }
    const std::uint32_t replyNumber = parseSequenceNumber(fields[0]);
    if (unawaited_.erase(replyNumber)) continue;
    const bool replySuccess = fields[1] == L"success";
    if (replyNumber == number) return finish(number, replySuccess, fields[2]);
    if (outstanding_.count(replyNumber)) {
      stashed_[replyNumber] = Reply{replySuccess, fields[2]};  // another thread's request
    } else if (isEarlier(replyNumber, number)) {
      logWarning(L"Dropping the reply to an abandoned request: " + formatWordList(fields));
    } else {
      return finish(number, false, L"Command queue out of sync: " + formatWordList(fields));
    }
  }

  if (!isRunning()) {
    // A client that has just ended may have replied: its reply pipe is given
    // a moment to deliver what it holds before the request fails.
    if (process_ && process_->status() == kEnded && !replyPipeClosed) {
      const auto now = std::chrono::steady_clock::now();
      if (!endSeen_) endSeen_ = now;
      if (now - *endSeen_ < kReplyDrainTime) return std::nullopt;
    }
    return finishWithoutClient(number);
  }
  if (const std::wstring pipeError = pipes_.errorText(); !pipeError.empty()) {
    return finish(number, false, L"Pipe error: " + pipeError);
  }
  // The client closed the channel without replying: no reply will come.
  if (replyPipeClosed) return finish(number, false, kCouldNotExecute);
  return std::nullopt;
}

void CommandClient::resetIfNotRunning() {
  std::lock_guard lock(lock_);
  if (process_ && process_->status() != kRunning) process_.reset();
}

void CommandClient::forget(std::uint32_t number) {
  {
    std::lock_guard lock(lock_);
    outstanding_.erase(number);
    stashed_.erase(number);
  }
  DataFolderLock::releaseUnlessHeld();
}

std::wstring CommandClient::rightsRefusal() const {
  std::lock_guard lock(lock_);
  return process_ && process_->status() == kNotStarted ? process_->elevationRefusal() : std::wstring();
}

std::wstring CommandClient::errorText() const {
  return pipes_.errorText();
}

}  // namespace corvalynth
