#include "foundation/files/SafeFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <deque>
#include <functional>
#include <set>
#include <vector>

#include "foundation/files/FolderTrust.h"
#include "foundation/files/FolderWalk.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

constexpr uid_t kNoAccount = static_cast<uid_t>(-1);
constexpr int kMaxLinks = 40;

std::atomic<uid_t> startingAccount{kNoAccount};

// Folders below the one given that removeForeignLinks looks into.
constexpr int kMaxForeignLinkDepth = 8;

bool isShared(const struct stat& folder) {
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Besides root, the accounts whose entries are trusted (isTrustedAccount).
std::vector<uid_t> trustedAccounts() {
  std::vector<uid_t> trusted{::geteuid()};
  if (const std::optional<uid_t> starting = startingAccountIfSet()) trusted.push_back(*starting);
  return trusted;
}

// Whether the link at `path` is one that another account may have planted:
// it lies in a folder (whose status is `folder`) that others may write to
// and belongs to neither a trusted account nor the folder's owner (the
// kernel's protected-symlinks rule: ELOOP), or another account could have
// given it a second name there (hasOthersSecondName: EMLINK); 0 when not.
int foreignLink(const struct stat& link, const struct stat& folder, const std::string& path) {
  if (!S_ISLNK(link.st_mode) || !isShared(folder)) return 0;
  if (!isTrustedAccount(link.st_uid) && link.st_uid != folder.st_uid) return ELOOP;
  return hasOthersSecondName(path, link, trustedAccounts()) ? EMLINK : 0;
}

void removeForeignLinksBelow(const std::string& folder, const struct stat& folderInfo, int depth,
                             const std::set<std::string>& notInto = {}) {
  if (!isShared(folderInfo) || depth > kMaxForeignLinkDepth) return;
  boost::system::error_code error;
  for (boost::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string path = it->path().string();
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) continue;
    if (foreignLink(entry, folderInfo, path) != 0) {
      if (::unlink(path.c_str()) == 0) {
        logWarning(L"Removed a link that another account put in the shared folder: " + utf8ToWide(path));
      } else {
        logWarning(L"Could not remove a link that another account put in the shared folder: " + utf8ToWide(path) +
                   L": " + systemErrorText(errno));
      }
    } else if (S_ISDIR(entry.st_mode) && isTrustedAccount(entry.st_uid) &&
               notInto.count(it->path().filename().string()) == 0) {
      // Another account's folder is its own: nothing of this program's lies
      // in it, and no walk of the program's enters it.
      removeForeignLinksBelow(path, entry, depth + 1);
    }
  }
}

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
  static const uid_t effectiveAccount = ::geteuid();  // never changes in this program
  return account == 0 || account == effectiveAccount || (account != kNoAccount && account == startingAccount.load());
}

bool isTrustedEntry(int folder, const std::string& name, const struct stat& info) {
  return isTrustedAccount(info.st_uid) && !hasOthersSecondName(folder, name, info, trustedAccounts());
}

bool isTrustedEntry(const std::string& path, const struct stat& info) {
  return isTrustedAccount(info.st_uid) && !hasOthersSecondName(path, info, trustedAccounts());
}

namespace {

// openRegularFile's work for the entry `name` of `folder` (or AT_FDCWD);
// `flags` say whether a link at its end is followed.
int openRegularEntry(int folder, const std::string& name, int flags, boost::system::error_code& error,
                     struct stat& info, mode_t mode) {
  error.clear();
  const int fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) {
    error = systemError(errno);
    return -1;
  }
  FileDescriptor owned(fd);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = systemError(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    return -1;
  }
  // O_NONBLOCK, there only so that opening a FIFO cannot hang, changes
  // nothing for a regular file's reads and writes: it stays.
  return owned.release();
}

}  // namespace

int openRegularFile(const std::string& path, int flags, boost::system::error_code& error, mode_t mode,
                    bool followLink) {
  struct stat info {};
  return openRegularFile(path, flags, error, info, mode, followLink);
}

int openRegularFile(const std::string& path, int flags, boost::system::error_code& error, struct stat& info,
                    mode_t mode, bool followLink) {
  return openRegularEntry(AT_FDCWD, path, followLink ? flags : flags | O_NOFOLLOW, error, info, mode);
}

int openRegularFileAt(int folder, const std::string& name, int flags, boost::system::error_code& error,
                      struct stat& info, mode_t mode) {
  return openRegularEntry(folder, name, flags | O_NOFOLLOW, error, info, mode);
}

std::string readRegularFile(const std::string& path, boost::system::error_code& error, bool followLink) {
  std::string bytes;
  const FileDescriptor fd(openRegularFile(path, O_RDONLY, error, 0, followLink));
  if (!fd) return bytes;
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
  return ::fstat(fd, &info) == 0 && isTrustedFile(fd, info);
}

bool isTrustedFile(int fd, const struct stat& info) {
  return S_ISREG(info.st_mode) && isChangeableOnlyBy(fd, info, trustedAccounts());
}

TrustedRead readTrustedFile(const std::string& path, std::string& bytes, boost::system::error_code& error) {
  bytes.clear();
  struct stat info {};
  const FileDescriptor file(openRegularFile(path, O_RDONLY, error, info));
  if (!file) return TrustedRead::unreadable;
  if (!isTrustedFile(file.get(), info)) return TrustedRead::untrusted;
  bytes = readUpTo(file.get(), static_cast<std::size_t>(info.st_size));
  return TrustedRead::read;
}

std::wstring untrustedFileWarning(const std::string& name) {
  return L"Ignoring \"" + utf8ToWide(name) + L"\": it belongs to another account or others may change it.";
}

namespace {

// What a walk does at an element that cannot be looked at (it does not exist
// yet) or a link that cannot be read.
enum class AtMissing { stop, takeAsWritten };

// Where `path` leads from the folder `resolved`: each element is looked at
// without following it, a ".." takes the folder found so far back one step,
// and a symbolic link is replaced by what it points to unless `refusal`
// (given the link, the folder holding it and the link's path) gives the
// errno value of its refusal. Sets `error` to that value for a refused link,
// to ELOOP for more than kMaxLinks of them, or to the reason a link could
// not be read when missing elements are taken as written.
std::string walkPath(std::string resolved, const std::string& path, AtMissing atMissing,
                     const std::function<int(const struct stat&, const std::string&, const std::string&)>& refusal,
                     boost::system::error_code& error) {
  const std::vector<std::string> elements = pathElements(path);
  std::deque<std::string> pending(elements.begin(), elements.end());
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
    if (::lstat(candidate.c_str(), &info) != 0) {
      if (atMissing == AtMissing::stop) return resolved;
      resolved = candidate;
      continue;
    }
    if (!S_ISLNK(info.st_mode)) {
      resolved = candidate;
      continue;
    }
    if (const int refused = refusal(info, resolved, candidate); refused != 0 || ++links > kMaxLinks) {
      error = systemError(refused != 0 ? refused : ELOOP);
      return resolved;
    }
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(candidate.c_str(), target.data(), target.size());
    if (length < 0) {
      if (atMissing == AtMissing::takeAsWritten) error = lastSystemError();
      return resolved;
    }
    target.resize(static_cast<std::size_t>(length));
    if (!target.empty() && target.front() == '/') resolved = "/";
    const std::vector<std::string> inserted = pathElements(target);
    pending.insert(pending.begin(), inserted.begin(), inserted.end());
  }
  return resolved;
}

}  // namespace

namespace {

// An absolute path without doubled or closing "/" when none of its elements
// is a symbolic link as far as it exists, told in one or two calls instead
// of a look at every element: the path opens without any link, or its last
// element is missing and the folder holding it opens so. Nothing when it
// cannot be told so ("." or ".." elements, a link, a missing folder, no
// openat2): the walk element by element decides.
std::optional<std::string> linkFreePath(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string normal;
  for (const std::string& element : pathElements(path)) {
    if (element == "." || element == "..") return std::nullopt;
    normal += "/" + element;
  }
  if (normal.empty()) return "/";
  FileDescriptor opened(openWithoutLinks(normal, O_PATH | O_CLOEXEC));
  if (!opened && errno == ENOENT) {
    const std::string folder = normal.substr(0, normal.rfind('/'));
    opened.reset(openWithoutLinks(folder.empty() ? "/" : folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (!opened) return std::nullopt;
  return normal;
}

}  // namespace

bool checkLinksOnPath(const std::string& path, boost::system::error_code& error) {
  error.clear();
  if (linkFreePath(path)) return true;
  std::string start = "/";
  if (path.empty() || path.front() != '/') {
    char* current = ::getcwd(nullptr, 0);
    if (!current) return true;
    start = current;
    ::free(current);
  }
  const auto foreign = [](const struct stat& link, const std::string& folder, const std::string& at) {
    struct stat folderInfo {};
    return ::lstat(folder.c_str(), &folderInfo) == 0 ? foreignLink(link, folderInfo, at) : 0;
  };
  walkPath(start, path, AtMissing::stop, foreign, error);
  return !error;
}

std::optional<std::string> resolvePath(const std::string& path, LinkTrust trust, boost::system::error_code& error) {
  error.clear();
  if (path.empty() || path.front() != '/') {
    error = systemError(EINVAL);
    return std::nullopt;
  }
  if (std::optional<std::string> normal = linkFreePath(path)) return normal;
  const auto untrusted = [trust](const struct stat& link, const std::string&, const std::string& at) {
    if (trust == LinkTrust::anyLink) return 0;
    if (!isTrustedAccount(link.st_uid)) return ELOOP;
    return hasOthersSecondName(at, link, trustedAccounts()) ? EMLINK : 0;
  };
  std::string resolved = walkPath("/", path, AtMissing::takeAsWritten, untrusted, error);
  if (error) return std::nullopt;
  return resolved;
}

void removeForeignLinks(const std::string& folder, const std::set<std::string>& notInto) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) removeForeignLinksBelow(folder, info, 0, notInto);
}

}  // namespace corvalynth
