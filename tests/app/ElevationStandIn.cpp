// A stand-in for the elevation launcher of a real machine, for the tests on
// the real folders: installed set-user-id root inside the test's private
// mount namespace, it runs the program named by its first argument (an
// absolute path) as root, as the launcher does once the password was given.
// Like the launcher, it passes on only a small environment and tells the
// program whose account asked, in PKEXEC_UID; installed under the name
// "elevate-keeping-environment" it passes on the caller's whole environment
// instead, as a launcher set up to keep it does. It notes each program it was
// asked to start (what the launcher's prompt would name) in
// "elevation-requests" beside itself.
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr char kKeepingName[] = "elevate-keeping-environment";

// This program's own path; empty when it cannot be read.
std::string selfPath() {
  std::string self(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
  if (length <= 0) return {};
  self.resize(static_cast<std::size_t>(length));
  return self;
}

void noteRequest(const char* program) {
  const std::string self = selfPath();
  if (self.empty()) return;
  const std::string notes = self.substr(0, self.rfind('/') + 1) + "elevation-requests";
  const int fd = open(notes.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = std::string(program) + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::perror("elevation stand-in");
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] != '/') {
    std::fprintf(stderr, "usage: %s /absolute/program [arguments...]\n", argv[0]);
    return 127;
  }
  const uid_t caller = getuid();
  if (setgroups(0, nullptr) != 0 || setgid(0) != 0 || setuid(0) != 0) {
    std::perror("elevation stand-in");
    return 127;
  }
  noteRequest(argv[1]);
  const std::string self = selfPath();
  std::vector<std::string> environment{"PKEXEC_UID=" + std::to_string(caller)};
  if (self.substr(self.rfind('/') + 1) == kKeepingName) {
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  } else {
    environment.insert(environment.end(),
                       {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "USER=root", "LOGNAME=root"});
    // The sanitizer build's settings, so that its programs report as in any
    // test, and the tests' shorter wait for the installations' lock.
    for (const char* name :
         {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "CORVALYNTH_LOCK_WAIT_MS"}) {
      if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  execve(argv[1], argv + 1, envp.data());
  std::perror("elevation stand-in");
  return 127;
}
