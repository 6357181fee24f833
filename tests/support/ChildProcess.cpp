#include "tests/support/ChildProcess.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace corvalynth::test {

int startProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int result = posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (result != 0) throw std::runtime_error("could not start " + argv.at(0));
  return pid;
}

int waitProcess(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int runProcess(const std::vector<std::string>& argv) {
  return waitProcess(startProcess(argv));
}

}  // namespace corvalynth::test
