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
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

constexpr std::array<std::string_view, 2> kRootOwnedFolders{"banks", "dependencies"};
// Root's folder that every account shares (sticky: no account may rename or
// remove another's entries).
constexpr std::string_view kSharedFolder = "presets";
constexpr mode_t kSharedFolderMode = 01777;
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

void makeFolder(int parent, const std::string& name, mode_t mode, boost::system::error_code& error) {
  // The mode is set explicitly: the umask must not open it.
  if (::mkdirat(parent, name.c_str(), 0700) != 0 ||
      ::fchmodat(parent, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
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

// Makes the folder `name` root's and shared, with what it holds, where it
// stands: the folder that earlier versions let an account make, open to
// every account, or one of an account this process serves. False when the
// name no longer leads to the folder `seen` (it goes aside then).
bool takeOver(int parent, const std::string& name, const struct stat& seen, boost::system::error_code& error) {
  const FileDescriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (!folder || ::fstat(folder.get(), &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
    return false;
  }
  if ((opened.st_uid != 0 || opened.st_gid != 0) && ::fchown(folder.get(), 0, 0) != 0) {
    error = lastSystemError();
    return true;
  }
  if ((opened.st_mode & 07777) != kSharedFolderMode && ::fchmod(folder.get(), kSharedFolderMode) != 0) {
    error = lastSystemError();
    return true;
  }
  struct stat there {};
  if (::fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || there.st_dev != opened.st_dev ||
      there.st_ino != opened.st_ino) {
    return false;  // renamed away meanwhile: what stands there now goes aside
  }
  if (opened.st_uid != 0) {
    logInfo(L"The folder \"" + utf8ToWide(name) + L"\" of the data folder is root's now, with what it holds.");
  }
  return true;
}

// Root's folder `name` of the open data folder, shared by every account:
// made when missing; a folder that may be taken over is; anything else goes
// aside unentered (another account's file, FIFO, link or private folder).
void claimSharedFolder(int dataFolder, const std::string& name, boost::system::error_code& error) {
  struct stat info {};
  if (::fstatat(dataFolder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) makeFolder(dataFolder, name, kSharedFolderMode, error);
    else error = lastSystemError();
    return;
  }
  const bool sharedAlready = (info.st_mode & S_IWOTH) != 0;
  if (S_ISDIR(info.st_mode) && (isTrustedAccount(info.st_uid) || sharedAlready) &&
      (takeOver(dataFolder, name, info, error) || error)) {
    return;
  }
  moveAside(dataFolder, name, error);
  if (!error) makeFolder(dataFolder, name, kSharedFolderMode, error);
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

bool sharedPresetsFolderIsInPlace() {
  struct stat info {};
  return ::lstat(sharedPresetsFolder().c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0 &&
         (info.st_mode & 07777) == kSharedFolderMode;
}

std::string sharedPresetsFolder() {
  return joinPath(paths().dataFolder, std::string(kSharedFolder));
}

void claimRootOwnedFolderOf(const std::string& path, boost::system::error_code& error) {
  error.clear();
  if (::geteuid() != 0) return;
  const std::string relative = insideDataFolder(path);
  const std::string name = relative.substr(0, relative.find('/'));
  const bool shared = name == kSharedFolder;
  if (!shared && !isRootOwnedFolderName(name)) return;
  const FileDescriptor dataFolder(
      ::open(paths().dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dataFolder) {
    error = lastSystemError();
    return;
  }
  if (shared) return claimSharedFolder(dataFolder.get(), name, error);
  struct stat info {};
  if (::fstatat(dataFolder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) makeFolder(dataFolder.get(), name, 0755, error);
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
  if (!error) makeFolder(dataFolder.get(), name, 0755, error);
}

}  // namespace corvalynth
