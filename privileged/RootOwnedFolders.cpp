#include "privileged/RootOwnedFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <boost/filesystem/path.hpp>
#include <string_view>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/Paths.h"
#include "foundation/files/RemoveTree.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

constexpr std::array<std::string_view, 2> kRootOwnedFolders{"banks", "dependencies"};
constexpr std::array<std::string_view, 3> kStagingSuffixes{".installing", ".replaced", ".removing"};

// The path relative to the data folder ("banks/x"), or empty when it lies
// elsewhere (or is the data folder itself).
std::string insideDataFolder(const std::string& path) {
  const std::string dataFolder = withoutClosingSlashes(paths().dataFolder) + "/";
  std::string normal = boost::filesystem::path(path).lexically_normal().string();
  if (normal.size() > 1 && normal.back() == '.') normal.pop_back();  // a closing "/" normalises to "/."
  normal = withoutClosingSlashes(normal);
  if (normal.size() <= dataFolder.size() || normal.compare(0, dataFolder.size(), dataFolder) != 0) return {};
  return normal.substr(dataFolder.size());
}

bool isRootOwnedFolderName(std::string_view name) {
  for (const std::string_view folder : kRootOwnedFolders) {
    if (name == folder) return true;
  }
  return false;
}

// ".Driftcell.core.installing" → "Driftcell.core".
bool isCoreBundleName(std::string_view name) {
  if (!name.empty() && name.front() == '.') {
    name.remove_prefix(1);
    for (const std::string_view suffix : kStagingSuffixes) {
      if (name.ends_with(suffix)) {
        name.remove_suffix(suffix.size());
        break;
      }
    }
  }
  return name.size() > 5 && name.ends_with(".core");
}

void makeFolder(int parent, const std::string& name, boost::system::error_code& error) {
  // The mode is set explicitly: the umask must not open it.
  if (::mkdirat(parent, name.c_str(), 0700) != 0 ||
      ::fchmodat(parent, name.c_str(), 0755, AT_SYMLINK_NOFOLLOW) != 0) {
    error = lastSystemError();
  }
}

void moveAside(int parent, const std::string& name, boost::system::error_code& error) {
  const std::string aside = moveAsideUnentered(parent, name, parent, error);
  if (!aside.empty()) {
    logWarning(L"Moved aside, unentered, the folder \"" + utf8ToWide(name) +
               L"\" of the data folder: it was not root's. It is now \"" + utf8ToWide(aside) + L"\".");
  }
}

}  // namespace

bool isRootOwnedPath(const std::string& path) {
  const std::string relative = insideDataFolder(path);
  if (relative.empty()) return false;
  const std::size_t slash = relative.find('/');
  const std::string first = relative.substr(0, slash);
  if (isRootOwnedFolderName(first)) return true;
  return slash == std::string::npos && isCoreBundleName(first);
}

void claimRootOwnedFolderOf(const std::string& path, boost::system::error_code& error) {
  error.clear();
  if (::geteuid() != 0) return;
  const std::string relative = insideDataFolder(path);
  const std::string name = relative.substr(0, relative.find('/'));
  if (!isRootOwnedFolderName(name)) return;
  const FileDescriptor dataFolder(
      ::open(paths().dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dataFolder) {
    error = lastSystemError();
    return;
  }
  struct stat info {};
  if (::fstatat(dataFolder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) makeFolder(dataFolder.get(), name, error);
    else error = lastSystemError();
    return;
  }
  if (S_ISDIR(info.st_mode) && info.st_uid == 0) {
    // Root's folder that earlier builds opened to every account: closed again.
    if ((info.st_mode & (S_IWGRP | S_IWOTH | S_ISVTX)) != 0 &&
        ::fchmodat(dataFolder.get(), name.c_str(), 0755, AT_SYMLINK_NOFOLLOW) != 0) {
      error = lastSystemError();
    }
    return;
  }
  moveAside(dataFolder.get(), name, error);
  if (!error) makeFolder(dataFolder.get(), name, error);
}

}  // namespace corvalynth
