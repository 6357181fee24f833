/*
 * Opens regular files without blocking and, on request, without following a final link. It judges
 * whether a file's owner and mode let it decide anything, and walks a path's links one by one. The
 * account recorded through setStartingAccount is trusted alongside root and the effective user, by
 * both the file check and the link walk.
 */
#include "foundation/SafeFiles.h"
#include "foundation/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>

namespace corvalynth {

namespace {

// This value marks that no starting account has been set: startingAccountIfSet turns it into
// nullopt, and isTrustedAccount never matches it.
constexpr uid_t kNoAccount = static_cast<uid_t>(-1);
// Once a walk has expanded this many links, checkLinksOnPath gives up with ELOOP.
constexpr int kMaxLinks = 40;

std::atomic<uid_t> startingAccount{kNoAccount};

// Empty elements are dropped, so "/a//b/" gives {"a","b"}.
std::deque<std::string> elementsOf(const std::string& path) {
  std::deque<std::string> elements;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) elements.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return elements;
}

// "/a/b" gives "/a"; "/a" or a name without "/" gives "/".
std::string parentOf(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

}  // namespace

void setStartingAccount(uid_t account) {
  startingAccount = account;
}

std::optional<uid_t> startingAccountIfSet() {
  const uid_t account = startingAccount.load();
  return account == kNoAccount ? std::nullopt : std::optional<uid_t>(account);
}

bool isTrustedAccount(uid_t account) {
  return account == 0 || account == ::geteuid() || (account != kNoAccount && account == startingAccount.load());
}

int openRegularFile(const std::string& path, int flags, boost::system::error_code& error, mode_t mode,
                    bool followLink) {
  error.clear();
  // O_NONBLOCK lets a FIFO open at once. It is cleared below only after the file proves regular,
  // so later reads block normally.
  flags |= O_CLOEXEC | O_NONBLOCK;
  if (!followLink) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) {
    error = systemError(errno);
    return -1;
  }
  // The owner closes the descriptor on every early return; release hands it to the caller on
  // success.
  FileDescriptor owned(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = systemError(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    error = systemError(errno);
    return -1;
  }
  return owned.release();
}

std::string readRegularFile(const std::string& path, boost::system::error_code& error, bool followLink) {
  std::string bytes;
  const FileDescriptor fd(openRegularFile(path, O_RDONLY, error, 0, followLink));
  if (!fd) return bytes;
  // Reads in 64 KiB chunks until the end. A read error sets `error` but keeps the bytes read so
  // far.
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = systemError(errno);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

bool isTrustedFile(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && isTrustedAccount(info.st_uid) &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Expands links itself, element by element, starting at the working folder for a relative path. It
// answers true with `error` clear when it cannot go on: no working folder, a missing element, or
// an unreadable link.
bool checkLinksOnPath(const std::string& path, boost::system::error_code& error) {
  error.clear();
  std::deque<std::string> pending = elementsOf(path);
  std::string resolved = "/";
  if (path.empty() || path.front() != '/') {
    char* current = ::getcwd(nullptr, 0);
    if (!current) return true;
    resolved = current;
    ::free(current);
  }
  int links = 0;
  while (!pending.empty()) {
    const std::string name = pending.front();
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      resolved = parentOf(resolved);
      continue;
    }
    const std::string candidate = resolved == "/" ? "/" + name : resolved + "/" + name;
    struct stat info {};
    if (::lstat(candidate.c_str(), &info) != 0) return true;  // the rest does not exist yet
    if (!S_ISLNK(info.st_mode)) {
      resolved = candidate;
      continue;
    }
    struct stat folder {};
    if (::lstat(resolved.c_str(), &folder) != 0) return true;
    const bool shared = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // A link in a folder that group or others may write counts only when its owner is trusted or
    // owns that folder. For example, another user's link in a shared 1777 folder that root owns is
    // refused.
    if ((shared && !isTrustedAccount(info.st_uid) && info.st_uid != folder.st_uid) || ++links > kMaxLinks) {
      error = systemError(ELOOP);
      return false;
    }
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(candidate.c_str(), target.data(), target.size());
    if (length < 0) return true;
    target.resize(static_cast<std::size_t>(length));
    // The target's elements go in front of the rest: "/a/l/c", with l pointing to "x/y", continues
    // as x, y, c below "/a".
    if (!target.empty() && target.front() == '/') resolved = "/";
    std::deque<std::string> inserted = elementsOf(target);
    pending.insert(pending.begin(), inserted.begin(), inserted.end());
  }
  return true;
}

}  // namespace corvalynth
