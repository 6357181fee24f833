#include "foundation/files/InstallationLockFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "foundation/files/AccountFolder.h"
#include "foundation/files/Paths.h"
#include "foundation/files/RemoveTree.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

constexpr char kLockFileName[] = ".installations.lock";
// How often the machine's file is made again while another account keeps
// putting something at its name first.
constexpr int kClaimRounds = 8;

[[noreturn]] void throwError(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

FileDescriptor openFolder(const std::string& path, const std::string& what) {
  // A closing "/" would make the kernel follow a link at the folder's name.
  const std::string folder = withoutClosingSlashes(path);
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throwError(errno, "Unable to open " + what + " for locking");
  return fd;
}

// Whether a file found at the machine's lock file's name is that file.
bool isMachineLockFile(const struct stat& info, uid_t dataFolderOwner) {
  return S_ISREG(info.st_mode) && (info.st_uid == 0 || info.st_uid == dataFolderOwner) && info.st_nlink == 1 &&
         (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Makes root's lock file at a name nobody can predict and puts it at the
// lock file's name in one step, in place of what stands there
// (`somethingThere`), which goes aside, unentered: no account can take the
// name in between. Nothing when something else stands there by now (it is
// judged in the next round).
void putNewLockFile(int folder, bool somethingThere) {
  std::string aside;
  const int failure = putNewEntry(folder, kLockFileName, NewEntry::file, 0600, somethingThere, aside);
  if (failure != 0 && failure != EEXIST && failure != ENOENT) {
    throwError(failure, "Unable to make " + machineLockFilePath());
  }
  if (aside.empty()) return;
  logWarning(L"'" + utf8ToWide(machineLockFilePath()) + L"' was not the installer's lock file: it went aside as '" +
             utf8ToWide(aside) + L"'.");
}

}  // namespace

bool takesMachineLockItself(uid_t account) {
  return account == 0 || runsInSandbox();
}

std::string machineLockFilePath() {
  return paths().dataFolder + kLockFileName;
}

std::string accountLockFilePath() {
  return accountFolder() + kLockFileName;
}

FileDescriptor openMachineLockFile() {
  const FileDescriptor folder = openFolder(paths().dataFolder, "the data folder");
  struct stat folderInfo {};
  if (::fstat(folder.get(), &folderInfo) != 0) throwError(errno, "Unable to open the data folder for locking");
  for (int round = 0; round < kClaimRounds; ++round) {
    FileDescriptor fd(::openat(folder.get(), kLockFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    bool somethingThere = true;
    if (fd) {
      struct stat found {};
      if (::fstat(fd.get(), &found) != 0) throwError(errno, "Unable to open " + machineLockFilePath());
      if (isMachineLockFile(found, folderInfo.st_uid)) return fd;
    } else if (errno == ENOENT) {
      somethingThere = false;
    } else {
      // A link or a socket at its name.
      const int openError = errno;
      struct stat found {};
      if (::fstatat(folder.get(), kLockFileName, &found, AT_SYMLINK_NOFOLLOW) == 0) {
        somethingThere = true;
      } else if (errno == ENOENT) {
        somethingThere = false;
      } else {
        throwError(openError, "Unable to open " + machineLockFilePath());
      }
    }
    // Made, or put in place of another entry, then opened and judged as any other.
    putNewLockFile(folder.get(), somethingThere);
  }
  throwError(EEXIST, "Unable to make " + machineLockFilePath());
}

bool isMachineLockFileInPlace(int fd) {
  struct stat opened {};
  struct stat atName {};
  return ::fstat(fd, &opened) == 0 && ::lstat(machineLockFilePath().c_str(), &atName) == 0 &&
         opened.st_dev == atName.st_dev && opened.st_ino == atName.st_ino;
}

FileDescriptor openAccountLockFile() {
  // A folder that cannot serve shows in the opening below.
  prepareAccountFolder();
  const FileDescriptor folder = openFolder(accountFolder(), "the account's folder");
  FileDescriptor fd(
      ::openat(folder.get(), kLockFileName, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0) throwError(errno, "Unable to open " + accountLockFilePath());
  if (!S_ISREG(info.st_mode)) throwError(EINVAL, "Unable to open " + accountLockFilePath() + ": not a regular file");
  return fd;
}

}  // namespace corvalynth
