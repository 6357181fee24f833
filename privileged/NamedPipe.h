#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/files/FileDescriptor.h"

namespace corvalynth {

enum class NamedPipeMode : std::int32_t {
  none = 0,
  read = 1,   // frames are read from the FIFO into the queue
  write = 2,  // queued messages are written to the FIFO
};

enum class NamedPipeState : std::int32_t {
  opening = 0,
  open = 1,
  closed = 2,  // also: never opened, failed, aborted, other side gone
};

// One direction of a message channel between two processes, carried by a
// FIFO "/tmp/com.corvalynth.<name>". A thread of its own opens the FIFO and
// moves whole frames (a 4-byte little-endian length, then the bytes) between
// it and the queue; the owner only queues, polls and reads the state.
//
// The FIFO is private: made with mode 0600, opened without following links,
// and used only when it is a FIFO of the expected owner with mode 0600.
class NamedPipe {
 public:
  // Frames longer than this end a read end instead of being allocated, and
  // are not sent by a write end.
  static constexpr std::size_t kMaxMessageSize = 16 * 1024 * 1024;

  NamedPipe();
  ~NamedPipe();
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;

  // Makes the FIFO (a FIFO of ours already there is reused) and opens it.
  // Returns at once; the FIFO exists when it returns unless creation failed.
  void create(const std::wstring& name, NamedPipeMode mode);
  // Opens an existing FIFO, which must belong to `owner` (default: this
  // process's effective user).
  void open(const std::wstring& name, NamedPipeMode mode);
  void open(const std::wstring& name, NamedPipeMode mode, uid_t owner);
  // Makes the FIFO like create() and reads it as a read end that outlives its
  // writers: when the last one has gone it waits for the next instead of
  // ending, so writers that come one right after another each get their
  // messages through. It stays open until abort(), close() or a failure.
  void listen(const std::wstring& name);
  // open() and listen() of a FIFO at `path` instead of one named in "/tmp":
  // a channel of one account, in its own folder.
  void openAt(const std::string& path, NamedPipeMode mode);
  void listenAt(const std::string& path);

  // Queues a message on a write end; does nothing on any other mode.
  void write(std::string message);
  // Takes the oldest received message of a read end; never blocks.
  bool read(std::string& message);

  NamedPipeState state() const { return state_.load(); }
  // Whether a read end holds a received message (also after it closed).
  bool hasMessage() const;
  // Whether a write end holds a message that has not gone out yet: queued,
  // or being written.
  bool hasUnsentMessage() const;
  // Why the pipe last failed (kept after a later success). A failure with the
  // same text as the one before is not logged again.
  std::wstring errorText() const;

  // Waits until the queue of an open write end has gone out, or the pipe is
  // no longer open, at most `timeout`. True when nothing is left to send.
  bool waitUntilSent(std::chrono::milliseconds timeout);

  // Ends the pipe thread wherever it waits and joins it. Not on the pipe thread.
  void abort();
  // abort(), then no mode; queued messages can no longer be read or sent.
  void close();
  // Drops every queued message (a later create or open would otherwise send
  // or deliver them).
  void discardQueue();

  // Called on the pipe thread whenever a read end has queued a message and
  // when the pipe thread ends (the state is then closed), so that an owner
  // can wait for these instead of polling. It runs under the pipe's mutex: it
  // must only hand the news on (it may not call this pipe) and be quick.
  // Replaced or cleared (an empty function) at any time; once this returns,
  // the previous handler is no longer called.
  void setActivityHandler(std::function<void()> handler);

  static std::string fifoPath(const std::wstring& name);

 private:
  enum class FrameWrite { sent, dropped, cut, failedMidFrame };

  void start(const std::string& path, const std::wstring& name, NamedPipeMode mode, bool creates, uid_t owner,
             bool outlivesWriters);
  bool makeFifo();
  void threadMain();
  // Opens the checked FIFO `fifo` (an O_PATH descriptor, kept for reopening).
  FileDescriptor openFifo(FileDescriptor& fifo);
  bool isPrivateFifo(const struct stat& info) const;
  bool markOpen();
  // Under the mutex: opens and closes the other end of the FIFO that the pipe
  // thread waits in opening, so that its blocking open returns.
  void releaseOpeningLocked();
  void readLoop(int fifo, FileDescriptor& fd);
  // Replaces a read end whose writers have all gone with a new one.
  bool reopenForNextWriter(int fifo, FileDescriptor& fd);
  void writeLoop(int fd);
  FrameWrite writeFrame(int fd, const std::string& frame, int& error);
  // Waits for `events` on `fd` (or only for a wake-up when fd < 0); false on
  // a wake-up or a time-out, true when the descriptor is ready.
  bool waitFor(int fd, short events, int timeoutMs);
  void wake();
  void fail(const std::wstring& text);
  // Under the mutex.
  void notifyActivityLocked();
  void logAborted();

  std::atomic<NamedPipeMode> mode_{NamedPipeMode::none};
  std::wstring name_;
  std::wstring errorText_;
  std::deque<std::string> queue_;
  mutable std::mutex mutex_;
  std::condition_variable sent_;
  std::thread thread_;
  std::atomic<NamedPipeState> state_{NamedPipeState::closed};

  std::string path_;
  uid_t owner_ = 0;
  bool ownsFifo_ = false;  // made (or reused) by create or listen: removed when the thread ends
  bool outlivesWriters_ = false;  // a read end made by listen()
  bool writing_ = false;   // a message has been taken off the queue and is going out
  bool threadRunning_ = false;  // from start until the pipe thread has closed its end
  int openingFd_ = -1;
  std::function<void()> activityHandler_;     // the FIFO (an O_PATH descriptor) while the thread waits in opening it
  FileDescriptor wakeFd_;  // eventfd: write() and abort() wake the pipe thread through it
};

}  // namespace corvalynth
