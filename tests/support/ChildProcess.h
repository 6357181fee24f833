#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "foundation/files/FileDescriptor.h"
#include "tests/support/CaseTimeLimit.h"

namespace corvalynth::test {

// A program started with posix_spawn (no shell) from an argument vector; a
// first element without "/" is looked up on PATH. Standard input is
// /dev/null; standard output can be captured and read line by line. The
// destructor terminates the program and reaps it.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& arguments, bool captureOutput);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of the captured output without its line feed; nothing when
  // the output ends or the time bound passes first.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = eventWaitLimit());
  // The rest of the captured output, up to its end.
  std::string readAll();
  void closeOutput();

  // Waits for the end; the exit status, or 128 + the signal that ended it.
  int wait();
  // The same within a time bound; nothing while the program still runs.
  std::optional<int> waitFor(std::chrono::milliseconds timeout = eventWaitLimit());
  // SIGTERM, then SIGKILL when it has not ended within the grace time; reaps
  // it and returns its status as wait() does. Does nothing once reaped.
  int terminate(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  bool reap(int options);

  pid_t pid_ = -1;
  FileDescriptor output_;
  std::string pending_;
  std::optional<int> status_;
};

// Runs a program to its end and returns its exit status; its standard output
// goes to `output` when given.
int runProgram(const std::vector<std::string>& arguments, std::string* output = nullptr);

// The same without capturing output.
inline int runProcess(const std::vector<std::string>& arguments) {
  return runProgram(arguments);
}

// Starts a program without waiting, with the current environment; returns its
// pid for waitProcess, which reaps it and returns its status as wait() does.
pid_t startProcess(const std::vector<std::string>& arguments);
int waitProcess(pid_t pid);

}  // namespace corvalynth::test
