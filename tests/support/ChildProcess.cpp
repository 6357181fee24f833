/*
 * Starts test programs with posix_spawnp and collects their output and their end. readLine splits
 * piped output into lines through pending_, and readAll drains the rest. Every wait goes through
 * reap, which keeps the status once in status_, so wait, waitFor, terminate and the destructor can
 * follow one another in any order.
 */
#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/logging/SystemError.h"
#include "tests/support/Polling.h"

extern char** environ;

namespace corvalynth::test {

namespace {

// A normal exit gives its code and a death by signal gives 128 plus the signal, so SIGKILL (9)
// gives 137; anything else gives -1.
int exitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::runtime_error spawnError(const std::string& what, int error) {
  return std::runtime_error(what + ": " + systemError(error).message());
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, bool captureOutput) {
  if (arguments.empty()) throw std::invalid_argument("ChildProcess needs a program");
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int pipeEnds[2] = {-1, -1};
  // Both ends are close-on-exec so no child inherits them by chance; the dup2 below gives this
  // child its own copy on standard output.
  if (captureOutput && pipe2(pipeEnds, O_CLOEXEC) != 0) throw spawnError("pipe2", errno);
  FileDescriptor output(pipeEnds[0]);
  // This end closes when the constructor returns, so a read sees end of file once the child's
  // copies close.
  FileDescriptor childOutput(pipeEnds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (captureOutput) posix_spawn_file_actions_adddup2(&actions, childOutput.get(), STDOUT_FILENO);

  // A clean signal state: the child must be able to receive SIGTERM.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  // Signals ignored here would stay ignored across exec; resetting these lets terminate's SIGTERM
  // end the child.
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const int result = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) {
    pid_ = -1;
    throw spawnError("could not start " + arguments.front(), result);
  }
  output_ = std::move(output);
}

ChildProcess::~ChildProcess() {
  terminate();
  closeOutput();
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto lineEnd = pending_.find('\n');
    if (lineEnd != std::string::npos) {
      std::string line = pending_.substr(0, lineEnd);
      pending_.erase(0, lineEnd + 1);
      return line;
    }
    if (!output_) return std::nullopt;
    // The wait is recomputed each pass, so several polls share one bound: with 1000 ms and a first
    // read after 300 ms, the next poll waits at most 700.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{output_.get(), POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t count = read(output_.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    // At end of file or on a read error, later calls return nothing at once; a last line without a
    // line feed stays in pending_ for readAll.
    if (count <= 0) {
      closeOutput();
      return std::nullopt;
    }
    pending_.append(buffer, static_cast<size_t>(count));
  }
}

std::string ChildProcess::readAll() {
  std::string all;
  // This starts with what readLine buffered but did not return, then reads with no time bound
  // until the output closes.
  all.swap(pending_);
  char buffer[65536];
  while (output_) {
    const ssize_t count = read(output_.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    all.append(buffer, static_cast<size_t>(count));
  }
  closeOutput();
  return all;
}

void ChildProcess::closeOutput() {
  output_.reset();
}

bool ChildProcess::reap(int options) {
  if (status_) return true;
  if (pid_ < 0) return true;
  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(pid_, &status, options);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == 0) return false;
  // A waitpid failure other than EINTR is stored as -1 and not retried.
  status_ = reaped == pid_ ? exitStatus(status) : -1;
  return true;
}

int ChildProcess::wait() {
  reap(0);
  return status_.value_or(-1);
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
  if (!pollUntil([this] { return reap(WNOHANG); }, timeout, std::chrono::milliseconds(10))) return std::nullopt;
  return status_.value_or(-1);
}

int ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (reap(WNOHANG)) return status_.value_or(-1);
  kill(pid_, SIGTERM);
  if (const std::optional<int> status = waitFor(grace)) return *status;
  kill(pid_, SIGKILL);
  return wait();
}

int runProgram(const std::vector<std::string>& arguments, std::string* output) {
  ChildProcess child(arguments, output != nullptr);
  // Draining before waiting keeps a child that fills the pipe from blocking forever on write.
  if (output) *output = child.readAll();
  return child.wait();
}

pid_t startProcess(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // With no file actions or attributes, the program shares this process's streams and signal
  // state, and the caller must reap it with waitProcess.
  const int result = posix_spawnp(&pid, argv.at(0), nullptr, nullptr, argv.data(), environ);
  if (result != 0) throw spawnError("could not start " + arguments.at(0), result);
  return pid;
}

int waitProcess(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exitStatus(status);
}

}  // namespace corvalynth::test
