/*
 * Wraps two NamedPipes as one side of a command channel. connect closes and empties both pipes,
 * then either makes new FIFOs under a fresh base name or opens named ones checked against an
 * owner. Messages are queued as UTF-8 and read back as wide strings. The mutex guards connect,
 * write and the base name; read, flush, errorText and isClosed do not take it.
 */
#include "privileged/CommandPipePair.h"

#include <unistd.h>

#include <exception>

#include "foundation/logging/Logging.h"
#include "privileged/CommandProtocol.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

CommandPipePair::~CommandPipePair() {
  writePipe_.close();
  readPipe_.close();
  baseName_.clear();
}

void CommandPipePair::connect(const std::wstring& name, std::optional<uid_t> fifoOwner) {
  std::lock_guard lock(lock_);
  try {
    writePipe_.close();
    readPipe_.close();
    // A new channel starts empty: requests queued for the old one must never
    // reach the new client, nor old replies pass for new ones.
    writePipe_.discardQueue();
    readPipe_.discardQueue();
    baseName_.clear();
    // An empty name means the installer's side, which makes the FIFOs; any other name joins them.
    if (name.empty()) {
      baseName_ = makePipeBaseName();
      logInfo(L"Creating pipe: " + baseName_);
      writePipe_.create(baseName_ + L"_1", NamedPipeMode::write);
      readPipe_.create(baseName_ + L"_2", NamedPipeMode::read);
    } else {
      baseName_ = name;
      logInfo(L"Opening pipe: " + name);
      // Without a given owner, the FIFOs must belong to this process's effective user.
      const uid_t owner = fifoOwner.value_or(::geteuid());
      writePipe_.open(name + L"_2", NamedPipeMode::write, owner);
      readPipe_.open(name + L"_1", NamedPipeMode::read, owner);
    }
  } catch (const std::exception& e) {
    logWarning(L"Nope: " + utf8ToWide(e.what()));
  } catch (...) {
    logWarning(L"Super nope.");
  }
}

void CommandPipePair::write(const std::wstring& message) {
  std::lock_guard lock(lock_);
  writePipe_.write(wideToUtf8(message));
}

bool CommandPipePair::read(std::wstring& message) {
  std::string bytes;
  if (!readPipe_.read(bytes)) return false;
  message = utf8ToWide(bytes);
  return true;
}

std::wstring CommandPipePair::errorText() const {
  const std::wstring writeText = writePipe_.errorText();
  const std::wstring readText = readPipe_.errorText();
  // With write text "x" and no read text, the result is "'x' / ''".
  if (writeText.empty() && readText.empty()) return {};
  return L"'" + writeText + L"' / '" + readText + L"'";
}

void CommandPipePair::flush(std::chrono::milliseconds timeout) {
  writePipe_.waitUntilSent(timeout);
}

std::wstring CommandPipePair::baseName() const {
  std::lock_guard lock(lock_);
  return baseName_;
}

// One closed pipe is enough, because a request with no way back for its reply cannot be served.
bool CommandPipePair::isClosed() const {
  return writePipe_.state() == NamedPipeState::closed || readPipe_.state() == NamedPipeState::closed;
}

}  // namespace corvalynth
