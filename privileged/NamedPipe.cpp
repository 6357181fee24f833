#include "privileged/NamedPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "privileged/PipeFrame.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

// How long abort waits for the pipe thread before it plays the other side of
// the FIFO again (the thread may not have reached its blocking open yet).
constexpr auto kReleaseRetry = std::chrono::milliseconds(5);

// The FIFO behind an O_PATH descriptor, reopened for reading or writing; this
// reaches the very FIFO that was checked, whatever happens to its path.
std::string descriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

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
  start(fifoPath(name), name, mode, true, ::geteuid(), false);
}

void NamedPipe::open(const std::wstring& name, NamedPipeMode mode) {
  start(fifoPath(name), name, mode, false, ::geteuid(), false);
}

void NamedPipe::open(const std::wstring& name, NamedPipeMode mode, uid_t owner) {
  start(fifoPath(name), name, mode, false, owner, false);
}

void NamedPipe::listen(const std::wstring& name) {
  start(fifoPath(name), name, NamedPipeMode::read, true, ::geteuid(), true);
}

void NamedPipe::openAt(const std::string& path, NamedPipeMode mode) {
  start(path, utf8ToWide(path), mode, false, ::geteuid(), false);
}

void NamedPipe::listenAt(const std::string& path) {
  start(path, utf8ToWide(path), NamedPipeMode::read, true, ::geteuid(), true);
}

void NamedPipe::start(const std::string& path, const std::wstring& name, NamedPipeMode mode, bool creates,
                      uid_t owner, bool outlivesWriters) {
  ignoreBrokenPipeSignal();
  abort();
  mode_ = NamedPipeMode::none;
  name_ = name;
  mode_ = mode;
  owner_ = owner;
  ownsFifo_ = false;
  outlivesWriters_ = outlivesWriters;
  path_ = path;
  state_ = NamedPipeState::opening;

  if (mode != NamedPipeMode::read && mode != NamedPipeMode::write) {
    fail(L"Invalid pipe mode");
    return;
  }
  // Made here rather than on the pipe thread, so that the FIFO exists before
  // the caller starts the process that opens the other end.
  if (creates && !makeFifo()) return;
  try {
    threadRunning_ = true;
    thread_ = std::thread([this] { threadMain(); });
  } catch (...) {
    threadRunning_ = false;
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
  FileDescriptor fifo;
  FileDescriptor fd = openFifo(fifo);
  if (fd) {
    if (mode_ == NamedPipeMode::read) {
      readLoop(fifo.get(), fd);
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
    threadRunning_ = false;
    notifyActivityLocked();
  }
  sent_.notify_all();
}

FileDescriptor NamedPipe::openFifo(FileDescriptor& fifo) {
  const std::wstring notPrivate = L"Could not open named pipe. Error: 'Not a private named pipe of the expected owner'";
  if (state_ != NamedPipeState::opening) {
    logAborted();
    return FileDescriptor();
  }
  // The FIFO itself, without opening it (and without following a link), so
  // that what is checked is what gets opened.
  fifo.reset(::open(path_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fifo) {
    fail(L"Could not open named pipe. Error: '" + systemErrorText(errno) + L"'");
    return FileDescriptor();
  }
  if (::fstat(fifo.get(), &info) != 0 || !isPrivateFifo(info)) {
    fail(notPrivate);
    return FileDescriptor();
  }
  {
    std::lock_guard lock(mutex_);
    openingFd_ = fifo.get();
  }
  // Blocks until the other side opens its end: a read end counts as open once
  // a writer has come, a write end once a reader has. abort() ends the wait by
  // playing the other side (releaseOpeningLocked).
  const int flags = (mode_ == NamedPipeMode::read ? O_RDONLY : O_WRONLY) | O_CLOEXEC;
  FileDescriptor fd;
  int error = 0;
  while (state_ == NamedPipeState::opening) {
    fd.reset(::open(descriptorPath(fifo.get()).c_str(), flags));
    error = errno;
    if (fd || error != EINTR) break;
  }
  {
    std::lock_guard lock(mutex_);
    openingFd_ = -1;
  }
  if (state_ != NamedPipeState::opening) {
    logAborted();
    return FileDescriptor();
  }
  if (!fd) {
    fail(L"Could not open named pipe. Error: '" + systemErrorText(error) + L"'");
    return FileDescriptor();
  }
  // From here on every wait is a poll that write() and abort() can end.
  const int statusFlags = ::fcntl(fd.get(), F_GETFL);
  if (statusFlags < 0 || ::fcntl(fd.get(), F_SETFL, statusFlags | O_NONBLOCK) != 0) {
    fail(L"Could not open named pipe. Error: '" + systemErrorText(errno) + L"'");
    return FileDescriptor();
  }
  if (!markOpen()) {
    logAborted();
    return FileDescriptor();
  }
  return fd;
}

void NamedPipe::releaseOpeningLocked() {
  if (openingFd_ < 0) return;
  // The other side's end, opened without waiting and closed at once: a
  // waiting reader needs a writer to come, a waiting writer a reader.
  const int flags = (mode_ == NamedPipeMode::read ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
  const FileDescriptor otherSide(::open(descriptorPath(openingFd_).c_str(), flags));
}

bool NamedPipe::markOpen() {
  std::lock_guard lock(mutex_);
  NamedPipeState expected = NamedPipeState::opening;
  state_.compare_exchange_strong(expected, NamedPipeState::open);
  return state_ == NamedPipeState::open;
}

void NamedPipe::readLoop(int fifo, FileDescriptor& fd) {
  FrameReader frames(kMaxMessageSize);
  while (state_ != NamedPipeState::closed) {
    // Sleeps until data, the writer's close or a wake-up arrives.
    if (!waitFor(fd.get(), POLLIN, -1)) continue;  // woken up: look at the state again
    // Take what has arrived; each read asks for exactly the bytes still
    // missing from the current length field or body.
    while (state_ != NamedPipeState::closed) {
      const std::span<char> space = frames.space();
      const ssize_t n = ::read(fd.get(), space.data(), space.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0) {
        fail(L"Could not read named pipe. Error: '" + systemErrorText(errno) + L"'");
        return;
      }
      if (n == 0) {
        // The writing side closed; a partly received frame is dropped.
        if (!outlivesWriters_ || !reopenForNextWriter(fifo, fd)) return;
        frames = FrameReader(kMaxMessageSize);
        break;
      }

      const FrameReader::Result result = frames.take(static_cast<std::size_t>(n));
      if (result == FrameReader::Result::tooLarge) {
        fail(L"Could not read named pipe. Error: '" + systemErrorText(EMSGSIZE) + L"'");
        return;
      }
      if (result == FrameReader::Result::message) {
        std::string message = frames.takeMessage();
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(message));
        notifyActivityLocked();
      }
    }
  }
}

bool NamedPipe::reopenForNextWriter(int fifo, FileDescriptor& fd) {
  // The new end is opened before the old one is closed, so the FIFO never is
  // without a reader: a writer that comes in between neither fails nor loses
  // what it wrote. A read end opened without writers does not report their
  // absence as a hang-up, only the close of a writer that came after it, so
  // the loop sleeps until the next writer has written or gone.
  FileDescriptor next(::open(descriptorPath(fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!next) {
    fail(L"Could not open named pipe. Error: '" + systemErrorText(errno) + L"'");
    return false;
  }
  fd = std::move(next);
  return true;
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
      waitFor(-1, 0, -1);  // until write() or abort() wakes it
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

bool NamedPipe::hasUnsentMessage() const {
  std::lock_guard lock(mutex_);
  return mode_ == NamedPipeMode::write && (!queue_.empty() || writing_);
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
  if (thread_.joinable()) {
    // A thread waiting in its blocking open is let through by playing the
    // other side; until it has reached that open, try again shortly.
    std::unique_lock lock(mutex_);
    while (threadRunning_) {
      releaseOpeningLocked();
      sent_.wait_for(lock, kReleaseRetry, [this] { return !threadRunning_; });
    }
    lock.unlock();
    thread_.join();
  }
  sent_.notify_all();
}

void NamedPipe::close() {
  abort();
  mode_ = NamedPipeMode::none;
  state_ = NamedPipeState::closed;
}

void NamedPipe::setActivityHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  activityHandler_ = std::move(handler);
}

void NamedPipe::notifyActivityLocked() {
  if (activityHandler_) activityHandler_();
}

void NamedPipe::discardQueue() {
  std::lock_guard lock(mutex_);
  queue_.clear();
}

void NamedPipe::fail(const std::wstring& text) {
  // Logged first, so whoever sees the closed state finds the reason in the
  // log; a pipe that is tried again and fails the same way says so once.
  if (text != errorText()) logWarning(text);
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
