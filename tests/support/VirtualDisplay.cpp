/*
 * Starts an Xvfb child with posix_spawn and learns the display number it picked through a pipe
 * that becomes the child's descriptor 3. Only after the number arrives does it save DISPLAY and
 * point it at the server. The destructor restores DISPLAY, then terminates and reaps the server.
 * The GTK variables set here stay set after the object goes.
 */
#include "tests/support/VirtualDisplay.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "foundation/files/FileDescriptor.h"

extern char** environ;

namespace corvalynth::test {

VirtualDisplay::VirtualDisplay() {
  // Xvfb picks a free display itself and writes its number to descriptor 3.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  FileDescriptor readEnd(ready[0]), writeEnd(ready[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 in the child clears close-on-exec on descriptor 3 only, so Xvfb keeps that one while both
  // original pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 3);
  std::vector<std::string> argv{"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1600x900x24", "-nolisten", "tcp"};
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Once the parent's write end is closed, the read loop sees end-of-file if Xvfb exits without
  // writing, instead of blocking forever.
  writeEnd.reset();
  std::string number;
  char c;
  while (spawned == 0 && read(readEnd.get(), &c, 1) == 1 && c != '\n') number += c;
  readEnd.reset();
  // An empty number means the server failed or wrote nothing; a child that was started is then
  // terminated and reaped before the throw.
  if (spawned != 0 || number.empty()) {
    if (spawned == 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    throw std::runtime_error("could not start Xvfb");
  }
  pid_ = pid;
  name_ = ":" + number;
  const char* display = std::getenv("DISPLAY");
  hadDisplay_ = display != nullptr;
  if (display) savedDisplay_ = display;
  setenv("DISPLAY", name_.c_str(), 1);
  // Nor an accessibility bus or a settings daemon: GTK is told not to look.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
}

VirtualDisplay::~VirtualDisplay() {
  if (hadDisplay_) {
    setenv("DISPLAY", savedDisplay_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  kill(pid_, SIGTERM);
  // waitpid reaps the stopped server, so it does not linger as a zombie.
  waitpid(pid_, nullptr, 0);
}

}  // namespace corvalynth::test
