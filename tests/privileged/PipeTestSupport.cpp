/*
 * Helpers that let the pipe tests play the other side of a FIFO and look into the process: frame
 * builds the wire form, openRawEnd, writeAll and readExactly work on raw descriptors, and
 * otherThreadsSleep reads thread states from /proc. Others wait for a child process, locate the
 * build's executable, and pick a count, a process id or text out of the log. The waits run through
 * pumpMainLoopUntil or a deadline from eventWaitLimit, so a peer that never comes ends a case
 * instead of hanging it.
 */
#include "tests/privileged/PipeTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "sdk/src/common/util/TextUtils.h"
#include "tests/support/CaseTimeLimit.h"
#include "tests/support/MainLoop.h"

namespace corvalynth::test {

std::string frame(const std::string& body) {
  // A 5-byte body gives 05 00 00 00 followed by the body.
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string bytes{static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                    static_cast<char>((n >> 16) & 0xff), static_cast<char>(n >> 24)};
  return bytes + body;
}

bool writeAll(int fd, const std::string& bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

int openRawEnd(const std::string& path, int flags) {
  int fd = -1;
  pumpMainLoopUntil(
      [&] {
        // Non-blocking, a write open with no reader yet fails with ENXIO, so it is retried until
        // one comes; a read open succeeds at once.
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
      });
  return fd;
}

// A raw reader that opened before any writer sees end of file at once, so
// every read waits for data (or the writer's close) first.
std::string readExactly(int fd, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + eventWaitLimit();
  while (done < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    // Stops at the deadline or when poll reports nothing ready; each round waits only for the time
    // left.
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) break;
    const ssize_t n = ::read(fd, bytes.data() + done, count - done);
    // EAGAIN and EINTR retry; a read of 0 means the writer closed, and the bytes so far are
    // returned.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

bool otherThreadsSleep() {
  const std::string self = std::to_string(::gettid());
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return false;
  bool asleep = true;
  while (const dirent* entry = ::readdir(tasks)) {
    const std::string tid = entry->d_name;
    if (tid == "." || tid == ".." || tid == self) continue;
    std::ifstream stat("/proc/self/task/" + tid + "/stat");
    std::string line;
    std::getline(stat, line);
    // "<tid> (<name>) <state> ...", where the name may hold spaces and parentheses.
    const std::size_t nameEnd = line.rfind(')');
    // The state follows the last ')'; only 'S' counts as asleep, so a running or uninterruptibly
    // waiting thread makes the result false. A thread gone before its stat was read leaves an
    // empty line and is skipped.
    if (nameEnd != std::string::npos && line.compare(nameEnd, 3, ") S") != 0) asleep = false;
  }
  ::closedir(tasks);
  return asleep;
}

std::optional<int> waitProcessFor(int pid, std::chrono::milliseconds timeout) {
  std::optional<int> code;
  pumpMainLoopUntil(
      [&] {
        int status = 0;
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        // No longer this process's child (reaped before): it has ended, and
        // its number may be another process's by now, never to be signalled.
        if (reaped < 0 && errno == ECHILD) {
          code = -1;
          return true;
        }
        if (reaped != pid) return false;
        // A signal gives 128 plus its number, e.g. 137 for signal 9.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout);
  return code;
}

std::string applicationExecutable() {
  const char* build = std::getenv("CORVALYNTH_BUILD_DIR");
  // Without CORVALYNTH_BUILD_DIR the path is relative to the working directory.
  return std::string(build ? build : ".") + "/Corvalynth Installer.app/Contents/MacOS/Corvalynth Installer";
}

std::size_t countOf(const std::wstring& log, const std::wstring& text) {
  std::size_t count = 0;
  // The search resumes after each match, so matches never overlap: "aa" in "aaa" counts 1.
  for (std::size_t at = log.find(text); at != std::wstring::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

int loggedProcessId(const std::wstring& log, const std::wstring& text) {
  const std::size_t at = log.find(L"] " + text);
  if (at == std::wstring::npos) return -1;
  const std::size_t lineStart = log.rfind(L'\n', at);
  const std::string header = wideToUtf8(log.substr(lineStart == std::wstring::npos ? 0 : lineStart + 1,
                                                   at - (lineStart == std::wstring::npos ? 0 : lineStart + 1)));
  std::smatch match;
  // The header must end in a space, digits, '~', digits, ':' and INFO or WARN; for a header ending
  // " 4321~7:INFO" the result is 4321.
  if (!std::regex_search(header, match, std::regex(R"( (\d+)~\d+:(INFO|WARN)$)"))) return -1;
  return std::stoi(match[1]);
}

std::wstring loggedText(const std::wstring& log, const std::wstring& text) {
  const std::size_t at = log.find(L"] " + text);
  if (at == std::wstring::npos) return {};
  const std::size_t start = at + 2 + text.size();
  // Skips "] " and the text; with no later newline, npos makes substr take the rest of the log.
  return log.substr(start, log.find(L'\n', start) - start);
}

}  // namespace corvalynth::test
