#include "privileged/NamedPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "foundation/Logging.h"
#include "foundation/Paths.h"
#include "foundation/SystemError.h"
#include "privileged/PipeFrame.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

// How often an opening pipe looks again for the other side: a write end
// tries to open the FIFO, a read end looks for a writer.
constexpr int kOpenRetryMs = 20;
// The idle wait of a write end with nothing to send; write() ends it early.
constexpr int kIdleWaitMs = 100;

// A write to a FIFO whose reader has gone must fail with EPIPE instead of
// ending the process. A handler the program installed itself is kept.
void ignoreBrokenPipeSignal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      std::signal(SIGPIPE, SIG_IGN);
    }
  });
}

}  // namespace

NamedPipe::NamedPipe() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wakeFd_) throw std::system_error(errno, std::generic_category(), "eventfd");
}

NamedPipe::~NamedPipe() {
  close();
}

std::string NamedPipe::fifoPath(const std::wstring& name) {
  return systemPath("/tmp/com.corvalynth.") + wideToUtf8(name);
}

void NamedPipe::create(const std::wstring& name, NamedPipeMode mode) {
  start(name, mode, true, ::geteuid());
}

void NamedPipe::open(const std::wstring& name, NamedPipeMode mode) {
  start(name, mode, false, ::geteuid());
}

void NamedPipe::open(const std::wstring& name, NamedPipeMode mode, uid_t owner) {
  start(name, mode, false, owner);
}

void NamedPipe::start(const std::wstring& name, NamedPipeMode mode, bool creates, uid_t owner) {
  ignoreBrokenPipeSignal();
  abort();
  mode_ = NamedPipeMode::none;
  name_ = name;
  mode_ = mode;
  owner_ = owner;
  ownsFifo_ = false;
  path_ = fifoPath(name);
  state_ = NamedPipeState::opening;

  if (mode != NamedPipeMode::read && mode != NamedPipeMode::write) {
    fail(L"Invalid pipe mode");
    return;
  }
  // Made here rather than on the pipe thread, so that the FIFO exists before
  // the caller starts the process that opens the other end.
  if (creates && !makeFifo()) return;
  try {
    thread_ = std::thread([this] { threadMain(); });
  } catch (...) {
    state_ = NamedPipeState::closed;
    if (ownsFifo_) ::unlink(path_.c_str());
    throw;
  }
}

bool NamedPipe::makeFifo() {
  int error = 0;
  {
    std::lock_guard lock(mutex_);
    const std::string folder = path_.substr(0, path_.rfind('/'));
    if (!folder.empty()) ::mkdir(folder.c_str(), 0755);  // a sandbox's "/tmp" may be missing
    if (::mkfifo(path_.c_str(), 0600) == 0) {
      ownsFifo_ = true;
      return true;
    }
    error = errno;
    struct stat info {};
    if (error == EEXIST && ::lstat(path_.c_str(), &info) == 0 && S_ISFIFO(info.st_mode) &&
        info.st_uid == ::geteuid()) {
      ownsFifo_ = true;  // left behind by an earlier run of ours; its mode is checked on opening
      return true;
    }
  }
  fail(L"Could not create named pipe. Error: '" + systemErrorText(error) + L"'");
  return false;
}

bool NamedPipe::isPrivateFifo(const struct stat& info) const {
  return S_ISFIFO(info.st_mode) && info.st_uid == owner_ && (info.st_mode & 07777) == 0600;
}

void NamedPipe::threadMain() {
  FileDescriptor fd = openFifo();
  if (fd) {
    if (mode_ == NamedPipeMode::read) {
      readLoop(fd.get());
    } else {
      writeLoop(fd.get());
    }
  }
  {
    std::lock_guard lock(mutex_);
    state_ = NamedPipeState::closed;
    fd.reset();
    if (ownsFifo_) ::unlink(path_.c_str());
    ownsFifo_ = false;
  }
  sent_.notify_all();
}

FileDescriptor NamedPipe::openFifo() {
  const int flags = (mode_ == NamedPipeMode::read ? O_RDONLY : O_WRONLY) | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
  const std::wstring notPrivate = L"Could not open named pipe. Error: 'Not a private named pipe of the expected owner'";
  while (true) {
    if (state_ != NamedPipeState::opening) {
      logAborted();
      return FileDescriptor();
    }
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && !isPrivateFifo(info)) {
      fail(notPrivate);
      return FileDescriptor();
    }
    FileDescriptor fd(::open(path_.c_str(), flags));
    if (fd) {
      if (::fstat(fd.get(), &info) != 0 || !isPrivateFifo(info)) {
        fail(notPrivate);
        return FileDescriptor();
      }
      // A read end counts as open once the writing side shows up (readLoop).
      if (mode_ == NamedPipeMode::write && !markOpen()) {
        logAborted();
        return FileDescriptor();
      }
      return fd;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error == ENXIO && mode_ == NamedPipeMode::write) {  // no reader yet
      waitFor(-1, 0, kOpenRetryMs);
      continue;
    }
    if (state_ == NamedPipeState::closed) {
      logAborted();
    } else {
      fail(L"Could not open named pipe. Error: '" + systemErrorText(error) + L"'");
    }
    return FileDescriptor();
  }
}

bool NamedPipe::markOpen() {
  std::lock_guard lock(mutex_);
  NamedPipeState expected = NamedPipeState::opening;
  state_.compare_exchange_strong(expected, NamedPipeState::open);
  return state_ == NamedPipeState::open;
}

void NamedPipe::readLoop(int fd) {
  FrameReader frames(kMaxMessageSize);
  bool opened = false;

  while (state_ != NamedPipeState::closed) {
    // A writer that opens the FIFO wakes no poll of ours: until one has shown
    // up, look again at short intervals.
    const bool ready = waitFor(fd, POLLIN, opened ? -1 : kOpenRetryMs);
    if (opened && !ready) continue;  // woken up: look at the state again
    // Take what has arrived; each read asks for exactly the bytes still
    // missing from the current length field or body.
    while (state_ != NamedPipeState::closed) {
      const std::span<char> space = frames.space();
      const ssize_t n = ::read(fd, space.data(), space.size());
      if (n < 0 && errno == EINTR) continue;
      // The end of the file before any writer came means there has been none
      // yet, unless poll saw one come and go. Anything else shows a writer.
      if (n == 0 && !opened && !ready) break;
      if (!opened && !(opened = markOpen())) break;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0) {
        fail(L"Could not read named pipe. Error: '" + systemErrorText(errno) + L"'");
        return;
      }
      if (n == 0) return;  // the writing side closed; a partly received frame is dropped

      const FrameReader::Result result = frames.take(static_cast<std::size_t>(n));
      if (result == FrameReader::Result::tooLarge) {
        fail(L"Could not read named pipe. Error: '" + systemErrorText(EMSGSIZE) + L"'");
        return;
      }
      if (result == FrameReader::Result::message) {
        std::string message = frames.takeMessage();
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(message));
      }
    }
  }
  if (!opened) logAborted();
}

void NamedPipe::writeLoop(int fd) {
  while (state_ == NamedPipeState::open) {
    std::string message;
    bool taken = false;
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty()) {
        message = std::move(queue_.front());
        queue_.pop_front();
        writing_ = taken = true;
      }
    }
    if (!taken) {
      waitFor(-1, 0, kIdleWaitMs);
      continue;
    }

    FrameWrite result = FrameWrite::dropped;
    int error = 0;
    if (message.size() > kMaxMessageSize) {
      logWarning(L"Message of " + std::to_wstring(message.size()) + L" bytes too large for named pipe '" + name_ +
                 L"'");
    } else if (state_ == NamedPipeState::open) {
      result = writeFrame(fd, encodeFrame(message), error);
    }
    {
      std::lock_guard lock(mutex_);
      writing_ = false;
    }
    sent_.notify_all();
    if (result == FrameWrite::failedMidFrame) {
      // The reader's framing would be broken by whatever came next.
      fail(L"Could not write named pipe. Error: '" + systemErrorText(error) + L"'");
      return;
    }
  }
}

NamedPipe::FrameWrite NamedPipe::writeFrame(int fd, const std::string& frame, int& error) {
  // One write call for the length and the bytes: a frame up to the system's
  // pipe buffer size goes out whole, even with other writers on the FIFO.
  std::size_t done = 0;
  while (done < frame.size()) {
    if (done > 0 && state_ != NamedPipeState::open) return FrameWrite::cut;
    const ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      waitFor(fd, POLLOUT, -1);
      if (state_ != NamedPipeState::open) return done > 0 ? FrameWrite::cut : FrameWrite::dropped;
      continue;
    }
    error = n < 0 ? errno : EIO;
    return done == 0 ? FrameWrite::dropped : FrameWrite::failedMidFrame;
  }
  return FrameWrite::sent;
}

bool NamedPipe::waitFor(int fd, short events, int timeoutMs) {
  pollfd fds[2] = {{wakeFd_.get(), POLLIN, 0}, {fd, events, 0}};
  const nfds_t count = fd >= 0 ? 2 : 1;
  if (::poll(fds, count, timeoutMs) <= 0) return false;  // time-out or EINTR: the caller looks again
  if (fds[0].revents & POLLIN) {
    std::uint64_t wakeUps = 0;
    [[maybe_unused]] ssize_t ignored = ::read(wakeFd_.get(), &wakeUps, sizeof wakeUps);
  }
  return count == 2 && fds[1].revents != 0;
}

void NamedPipe::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(wakeFd_.get(), &one, sizeof one);
}

void NamedPipe::write(std::string message) {
  if (mode_ != NamedPipeMode::write) return;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(message));
  }
  wake();
}

bool NamedPipe::read(std::string& message) {
  std::lock_guard lock(mutex_);
  if (mode_ != NamedPipeMode::read || queue_.empty()) return false;
  message = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

bool NamedPipe::hasMessage() const {
  std::lock_guard lock(mutex_);
  return mode_ == NamedPipeMode::read && !queue_.empty();
}

std::wstring NamedPipe::errorText() const {
  std::lock_guard lock(mutex_);
  return errorText_;
}

bool NamedPipe::waitUntilSent(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto drained = [this] { return queue_.empty() && !writing_; };
  sent_.wait_for(lock, timeout, [&] { return state_ != NamedPipeState::open || drained(); });
  return drained();
}

void NamedPipe::abort() {
  {
    std::lock_guard lock(mutex_);
    state_ = NamedPipeState::closed;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  sent_.notify_all();
}

void NamedPipe::close() {
  abort();
  mode_ = NamedPipeMode::none;
  state_ = NamedPipeState::closed;
}

void NamedPipe::discardQueue() {
  std::lock_guard lock(mutex_);
  queue_.clear();
}

void NamedPipe::fail(const std::wstring& text) {
  // Logged first, so whoever sees the closed state finds the reason in the log.
  logWarning(text);
  {
    std::lock_guard lock(mutex_);
    state_ = NamedPipeState::closed;
    errorText_ = text;
  }
  sent_.notify_all();
}

void NamedPipe::logAborted() {
  logInfo(L"Aborted opening pipe '" + name_ + L"'");
}

}  // namespace corvalynth
