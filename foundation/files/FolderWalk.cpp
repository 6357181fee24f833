#include "foundation/files/FolderWalk.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <deque>
#include <vector>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FolderTrust.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/SystemError.h"

namespace corvalynth {

namespace {

// Makes the folder `name` of `parent` and opens it; -1 with errno set
// (EEXIST when something stands there already).
int makeAndOpen(int parent, const char* name, const FolderMaking& making) {
  if (::mkdirat(parent, name, making.exactMode ? 0700 : making.mode) != 0) return -1;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && making.exactMode && ::fchmod(fd, making.mode) != 0) {
    const int code = errno;
    ::close(fd);
    errno = code;
    return -1;
  }
  return fd;
}

// Opens the folder `name` of `parent`, making it when `making` is given and
// it is missing: made before it is looked for with `newAsARule`. With
// `last`, something other than a folder there is EEXIST for a making walk
// (as for mkdir), else ENOTDIR.
int enterFolder(int parent, const std::string& name, LinksOnTheWay links, const FolderMaking* making, bool newAsARule,
                bool last, boost::system::error_code& error) {
  const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (links == LinksOnTheWay::refuse ? O_NOFOLLOW : 0);
  int fd = making && newAsARule ? makeAndOpen(parent, name.c_str(), *making) : -1;
  if (fd < 0 && (!making || !newAsARule || errno == EEXIST)) {
    fd = ::openat(parent, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT && making && !newAsARule) {
      fd = makeAndOpen(parent, name.c_str(), *making);
      if (fd < 0 && errno == EEXIST) fd = ::openat(parent, name.c_str(), flags);  // made meanwhile
    }
  }
  if (fd >= 0) return fd;
  int code = errno;
  struct stat info {};
  if (code == ENOTDIR && ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    // O_PATH with O_NOFOLLOW takes a link as the link, which is no folder.
    if (S_ISLNK(info.st_mode) && links == LinksOnTheWay::refuse) {
      code = ELOOP;
    } else if (last && making) {
      code = EEXIST;
    }
  }
  error = systemError(code);
  return -1;
}

// Opens the folder at `path` in one call, following no link with `refuse`
// (-1 where the kernel cannot, and the walk goes element by element).
int openInOneCall(const std::string& path, LinksOnTheWay links) {
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  if (links == LinksOnTheWay::follow) return ::openat(AT_FDCWD, path.c_str(), kFlags);
  return openWithoutLinks(path, kFlags);
}

// The error of a walk of root's that met an entry root alone cannot change:
// a category of its own, which no check of the system's codes (such as a
// lack of permission) takes for one of them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class RootsAloneCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "roots alone"; }
  std::string message(int) const override { return "A folder on the way is not root's alone"; }
};
#pragma GCC diagnostic pop

const RootsAloneCategory& rootsAloneCategory() {
  static const RootsAloneCategory category;
  return category;
}

// How many links a walk of root's follows, as the kernel does.
constexpr int kMaxLinksFollowed = 40;

// The target of the link open at `link` (an O_PATH descriptor); empty when
// it cannot be read.
std::string linkTarget(int link) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(link, "", target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// The `rootsOnly` walk (see LinksOnTheWay): the folders walked are kept, so
// that a ".." (of a link's target) goes back to the one before.
int walkRootsOnly(const std::string& path, const FolderMaking* making, boost::system::error_code& error,
                  std::string* refusedAt) {
  error.clear();
  if (path.empty() || path.front() != '/') {
    error = systemError(EINVAL);
    return -1;
  }
  struct Step {
    FileDescriptor folder;
    std::string path;
  };
  std::vector<Step> way;
  const auto refuse = [&](const std::string& entry) {
    error = notRootsAlone();
    if (refusedAt) *refusedAt = entry;
    return -1;
  };
  way.push_back({FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), "/"});
  if (!way.back().folder) {
    error = lastSystemError();
    return -1;
  }
  if (!isChangeableOnlyBy(way.back().folder.get(), {})) return refuse("/");
  const std::vector<std::string> elements = pathElements(path);
  std::deque<std::string> pending(elements.begin(), elements.end());
  int linksFollowed = 0;
  while (!pending.empty()) {
    const std::string name = pending.front();
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (way.size() > 1) way.pop_back();
      continue;
    }
    const int parent = way.back().folder.get();
    const std::string here = joinPath(way.back().path, name);
    FileDescriptor entry(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry && errno == ENOENT && making) {
      entry.reset(makeAndOpen(parent, name.c_str(), *making));
      if (!entry && errno == EEXIST) entry.reset(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!entry) {
      error = lastSystemError();
      return -1;
    }
    struct stat info {};
    if (::fstat(entry.get(), &info) != 0) {
      error = lastSystemError();
      return -1;
    }
    if (othersAccessIn(parent, name, entry.get(), info, {}).way != OthersAccess::Way::none) return refuse(here);
    if (S_ISLNK(info.st_mode)) {
      const std::string target = linkTarget(entry.get());
      if (target.empty() || ++linksFollowed > kMaxLinksFollowed) {
        error = systemError(target.empty() ? EINVAL : ELOOP);
        return -1;
      }
      const std::vector<std::string> leadsTo = pathElements(target);
      pending.insert(pending.begin(), leadsTo.begin(), leadsTo.end());
      if (target.front() == '/') way.resize(1);
      continue;
    }
    if (!S_ISDIR(info.st_mode)) {
      error = systemError(pending.empty() && making ? EEXIST : ENOTDIR);
      return -1;
    }
    way.push_back({std::move(entry), here});
  }
  return way.back().folder.release();
}

// The folder at `path`: the longest leading part that exists opened in one
// call, the rest element by element (made when `making` is given); on a
// failure the walk goes element by element from the start, to tell what
// stands in the way.
int walk(const std::string& path, LinksOnTheWay links, const FolderMaking* making, boost::system::error_code& error,
         std::string* refusedAt) {
  if (links == LinksOnTheWay::rootsOnly) return walkRootsOnly(path, making, error, refusedAt);
  error.clear();
  std::vector<std::string> elements = pathElements(path);
  elements.erase(std::remove(elements.begin(), elements.end(), "."), elements.end());
  std::string prefix = !path.empty() && path.front() == '/' ? "/" : ".";
  std::vector<std::string> prefixes{prefix};
  for (const std::string& element : elements) prefixes.push_back(prefix = joinPath(prefix, element));
  std::size_t reached = elements.size();
  FileDescriptor folder(openInOneCall(prefixes[reached], links));
  while (!folder && making && errno == ENOENT && reached > 0) folder.reset(openInOneCall(prefixes[--reached], links));
  if (!folder) {
    reached = 0;
    folder.reset(::open(prefixes.front().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
      error = lastSystemError();
      return -1;
    }
  }
  for (std::size_t i = reached; i < elements.size(); ++i) {
    folder.reset(enterFolder(folder.get(), elements[i], links, making, false, i + 1 == elements.size(), error));
    if (!folder) return -1;
  }
  return folder.release();
}

}  // namespace

int openWithoutLinks(const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

std::vector<std::string> pathElements(const std::string& path) {
  std::vector<std::string> elements;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) elements.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return elements;
}

int openFolderPath(const std::string& path, LinksOnTheWay links, boost::system::error_code& error,
                   std::string* refusedAt) {
  return walk(path, links, nullptr, error, refusedAt);
}

int makeFolderPath(const std::string& path, LinksOnTheWay links, FolderMaking making,
                   boost::system::error_code& error, std::string* refusedAt) {
  return walk(path, links, &making, error, refusedAt);
}

boost::system::error_code notRootsAlone() {
  return {1, rootsAloneCategory()};
}

bool isNotRootsAlone(const boost::system::error_code& error) {
  return error.category() == rootsAloneCategory();
}

std::optional<std::string> entryNotRootsAloneOnTheWay(const std::string& path) {
  boost::system::error_code error;
  std::string refused;
  const FileDescriptor folder(openFolderPath(path, LinksOnTheWay::rootsOnly, error, &refused));
  if (isNotRootsAlone(error)) return refused;
  return std::nullopt;
}

int makeFolderAt(int parent, const std::string& name, FolderMaking making, boost::system::error_code& error) {
  error.clear();
  return enterFolder(parent, name, LinksOnTheWay::refuse, &making, true, false, error);
}

namespace {

// ELOOP as the system knows it, with its own text for a tree too deep to walk.
// The library's categories have no virtual destructor by design (it says so,
// and silences the warning for its own).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class FolderTreeCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "folder tree"; }
  std::string message(int) const override {
    return "The folder tree is too deep (more than " + std::to_string(kMaxFolderTreeDepth) + " levels)";
  }
  boost::system::error_condition default_error_condition(int code) const noexcept override {
    return {code, boost::system::generic_category()};
  }
};
#pragma GCC diagnostic pop

}  // namespace

boost::system::error_code folderTreeTooDeep() {
  static const FolderTreeCategory category;
  return {ELOOP, category};
}

std::string pathOfDescriptor(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(length));
  return path;
}

}  // namespace corvalynth
