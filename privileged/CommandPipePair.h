#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "privileged/NamedPipe.h"

namespace corvalynth {

// One side of a command channel: the write end and the read end of two FIFOs
// named after one base name. The installer's side makes base + "_1" (its
// requests) and base + "_2" (the replies); the client's side opens them the
// other way round.
class CommandPipePair {
 public:
  CommandPipePair() = default;
  ~CommandPipePair();
  CommandPipePair(const CommandPipePair&) = delete;
  CommandPipePair& operator=(const CommandPipePair&) = delete;

  // Closes the pipes, then with an empty name starts a new channel with a new
  // base name (installer's side), or joins the named one (client's side), whose
  // FIFOs must belong to `fifoOwner` (default: this process's user). Failures
  // are logged; they leave the pipes closed.
  void connect(const std::wstring& name, std::optional<uid_t> fifoOwner = std::nullopt);

  // Queues one message (sent as UTF-8) on the write pipe.
  void write(const std::wstring& message);
  // The oldest received message, or false when none has arrived.
  bool read(std::wstring& message);
  // Empty when neither pipe has an error text, else "'<write>' / '<read>'".
  std::wstring errorText() const;

  // Gives the write pipe up to `timeout` to send what is queued.
  void flush(std::chrono::milliseconds timeout);

  std::wstring baseName() const;
  const NamedPipe& writePipe() const { return writePipe_; }
  const NamedPipe& readPipe() const { return readPipe_; }
  // True when either pipe is closed: nothing more can be sent or received.
  bool isClosed() const;

 private:
  mutable std::recursive_mutex lock_;
  std::wstring baseName_;
  NamedPipe writePipe_;
  NamedPipe readPipe_;
};

}  // namespace corvalynth
