#include "foundation/files/Permissions.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <vector>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/SystemError.h"

namespace corvalynth {

namespace {

// What relaxing gives a data file (relaxedMode).
constexpr mode_t kNarrowedDataFileMode = 0666;

bool isFolderAt(int folder, const char* name) {
  struct stat info {};
  return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool relaxedMode(const struct stat& info, mode_t& mode) {
  if (S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH | S_ISUID | S_ISGID)) != 0) return false;
  // A file with a second name may be another file's hard link that another
  // account planted in a shared folder: it is not the data it stands for.
  if (S_ISREG(info.st_mode) && info.st_nlink > 1) return false;
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return false;
  // Folders also get the sticky bit, so that no account may rename or remove
  // another's entries; data files get no execute bits.
  const mode_t added = S_ISDIR(info.st_mode) ? 0777 | S_ISVTX : 0666;
  if ((info.st_mode & added) == added) return false;
  mode = (info.st_mode & 07777) | added;
  return true;
}

bool isWidenedDataFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == 0 && info.st_nlink == 1 && (info.st_mode & 07777) == 0777;
}

void narrowWidenedDataFiles(int folder, boost::system::error_code& error) {
  std::vector<std::string> names;
  if (isFolderAt(folder, "Contents") || !listFolderAt(folder, names, error)) return;
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      const FileDescriptor below(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (below && ::fstat(below.get(), &info) == 0 && info.st_uid == 0) narrowWidenedDataFiles(below.get(), error);
      continue;
    }
    if (!isWidenedDataFile(info)) continue;
    const FileDescriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file || ::fstat(file.get(), &info) != 0 || !isWidenedDataFile(info)) continue;
    if (::fchmod(file.get(), kNarrowedDataFileMode) != 0 && !error) error = lastSystemError();
  }
}

namespace {

void relaxOne(const std::string& path, boost::system::error_code& error, struct stat& info) {
  error.clear();
  if (::lstat(path.c_str(), &info) != 0) {
    error = lastSystemError();
    return;
  }
  if (S_ISLNK(info.st_mode)) return;
  mode_t mode = 0;
  if (relaxedMode(info, mode) && ::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
    error = lastSystemError();
  }
}

// What the relaxing of the data folder does with one entry.
enum class RelaxStep { skip, folderOnly, folderAndContents, ownerOnly };

// A folder holding "Contents" is a bundle (an installed plug-in, the
// installer's copy, a bank); the folders below "dependencies" hold code too.
// Their files stay as unpacked. Of the data folder's "cache" only the folder
// is relaxed: the downloads keep their own modes. The data folder's
// "dependencies" holds code and its markers: only its owner may change it.
RelaxStep folderStep(int folder, const std::string& name, bool inDataFolder, bool inDependencies) {
  if (inDependencies || isFolderAt(folder, "Contents")) return RelaxStep::skip;
  if (inDataFolder && name == "cache") return RelaxStep::folderOnly;
  if (inDataFolder && name == "dependencies") return RelaxStep::ownerOnly;
  return RelaxStep::folderAndContents;
}

// Takes the write access of others (and the sticky bit) from a folder that
// earlier runs opened to every account.
void restrictToOwner(int folder, boost::system::error_code& error) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) {
    error = lastSystemError();
    return;
  }
  const mode_t shared = S_IWGRP | S_IWOTH | S_ISVTX;
  if ((info.st_mode & shared) != 0 && ::fchmod(folder, info.st_mode & 07777 & ~shared) != 0) error = lastSystemError();
}

void relaxEntries(int folder, bool isDataFolder, bool isDependencies, boost::system::error_code& error);

// Relaxes one entry of an open folder, through the folder's descriptor, so
// that nothing swapped for a link meanwhile is followed.
void relaxEntry(int parent, const std::string& name, bool inDataFolder, bool inDependencies, bool isDataFolder,
                boost::system::error_code& error) {
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    error = lastSystemError();
    return;
  }
  mode_t mode = 0;
  if (!S_ISDIR(info.st_mode)) {
    // "installer.update" and "server.txt" decide what code runs.
    const bool decidesCode = inDataFolder && (name == "installer.update" || name == "server.txt");
    if (!decidesCode && relaxedMode(info, mode) && ::fchmodat(parent, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
      error = lastSystemError();
    }
    return;
  }
  const FileDescriptor child(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!child) {
    error = lastSystemError();
    return;
  }
  const RelaxStep step =
      isDataFolder ? RelaxStep::folderAndContents : folderStep(child.get(), name, inDataFolder, inDependencies);
  if (step == RelaxStep::skip) return;
  if (step == RelaxStep::ownerOnly) return restrictToOwner(child.get(), error);
  if (::fstat(child.get(), &info) != 0 || (relaxedMode(info, mode) && ::fchmod(child.get(), mode) != 0)) {
    error = lastSystemError();
    return;
  }
  if (step == RelaxStep::folderAndContents) {
    relaxEntries(child.get(), isDataFolder, inDataFolder && name == "dependencies", error);
  }
}

void relaxEntries(int folder, bool isDataFolder, bool isDependencies, boost::system::error_code& error) {
  std::vector<std::string> names;
  if (!listFolderAt(folder, names, error)) return;
  for (const std::string& name : names) {
    // What another account made is its own to open: not changed, not entered.
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !isTrustedAccount(info.st_uid)) continue;
    relaxEntry(folder, name, isDataFolder, isDependencies, false, error);
    if (error) return;
  }
}

}  // namespace

void tryRelaxPermissions(const std::string& path, boost::system::error_code& error) {
  struct stat info {};
  relaxOne(path, error, info);
}

void tryRelaxPermissions(int fd, boost::system::error_code& error) {
  error.clear();
  struct stat info {};
  mode_t mode = 0;
  if (::fstat(fd, &info) != 0 || (relaxedMode(info, mode) && ::fchmod(fd, mode) != 0)) error = lastSystemError();
}

void relaxPermissionsRecursive(const std::string& path, boost::system::error_code& error) {
  error.clear();
  const boost::filesystem::path top(withoutClosingSlashes(path));
  const std::string parent = top.has_parent_path() ? top.parent_path().string() : ".";
  if (!checkLinksOnPath(parent, error)) return;
  const FileDescriptor folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    error = lastSystemError();
    return;
  }
  relaxPermissionsRecursive(folder.get(), parent, top.filename().string(), error);
}

void relaxPermissionsRecursive(int parent, const std::string& parentPath, const std::string& name,
                               boost::system::error_code& error) {
  error.clear();
  const std::string dataFolder = withoutClosingSlashes(paths().dataFolder);
  const std::string folder = withoutClosingSlashes(parentPath);
  relaxEntry(parent, name, folder == dataFolder, false, joinPath(folder, name) == dataFolder, error);
}

}  // namespace corvalynth
