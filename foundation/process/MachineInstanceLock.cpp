#include "foundation/process/MachineInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/files/Paths.h"
#include "foundation/files/RemoveTree.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "foundation/process/OsHelpers.h"
#include "foundation/process/StartupInfo.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

std::string lockFileName() {
  return "." + wideToUtf8(kSingleInstanceLockName);
}

// Whether a file found at the lock's name is the lock file: a regular file of
// root's (or of the data folder's owner, as in the sandbox) that every
// account may read.
bool isLockFile(const struct stat& info, uid_t dataFolderOwner) {
  return S_ISREG(info.st_mode) && (info.st_uid == 0 || info.st_uid == dataFolderOwner) &&
         (info.st_mode & S_IROTH) != 0;
}

std::optional<uid_t> dataFolderOwner() {
  struct stat info {};
  if (::lstat(withoutClosingSlashes(paths().dataFolder).c_str(), &info) != 0) return std::nullopt;
  return info.st_uid;
}

// The process holding a flock on the file, from /proc/locks, whose file field
// is MAJOR:MINOR:INODE (the device numbers in hexadecimal).
std::optional<pid_t> flockHolder(const struct stat& file) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string index, kind, access, type, id;
    pid_t pid = 0;
    fields >> index >> kind;
    if (kind != "FLOCK") continue;  // also a request waiting in the kernel ("->")
    fields >> access >> type >> pid >> id;
    unsigned fileMajor = 0, fileMinor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(id.c_str(), "%x:%x:%llu", &fileMajor, &fileMinor, &inode) != 3) continue;
    if (fileMajor == major(file.st_dev) && fileMinor == minor(file.st_dev) && inode == file.st_ino && pid > 0) {
      return pid;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string MachineInstanceLock::path() {
  return paths().dataFolder + lockFileName();
}

MachineInstanceLock::Outcome MachineInstanceLock::lock() {
  unlock();
  holder_.reset();
  failure_.clear();
  const std::string file = path();
  boost::system::error_code error;
  struct stat info {};
  FileDescriptor fd(openRegularFile(file, O_RDONLY, error, info));
  if (!fd) {
    failure_ = "Could not open the lock file " + file + ": " + error.message();
    return Outcome::unavailable;
  }
  if (!isLockFile(info, dataFolderOwner().value_or(0))) {
    failure_ = "The lock file " + file + " is not root's, or not for every account to read";
    return Outcome::unavailable;
  }
  // A holder that lets go between the attempt and the look at /proc/locks is
  // not found there: the lock is tried again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      fd_ = std::move(fd);
      return Outcome::taken;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      failure_ = "Could not lock " + file + ": " + std::strerror(errno);
      return Outcome::unavailable;
    }
    if (const std::optional<pid_t> pid = flockHolder(info)) {
      holder_ = effectiveUserOf(*pid);
      return holder_ == ::geteuid() ? Outcome::heldByThisAccount : Outcome::heldByAnotherAccount;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Outcome::heldByAnotherAccount;
}

void MachineInstanceLock::unlock() {
  fd_.reset();
}

void claimMachineInstanceLockFile() {
  const std::string folder = withoutClosingSlashes(paths().dataFolder);
  const FileDescriptor dataFolder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat folderInfo {};
  if (!dataFolder || ::fstat(dataFolder.get(), &folderInfo) != 0) return;
  if (::geteuid() != 0 && ::geteuid() != folderInfo.st_uid) return;

  const std::string name = lockFileName();
  const std::wstring shownPath = utf8ToWide(MachineInstanceLock::path());
  struct stat info {};
  const bool found = ::fstatat(dataFolder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if ((found && isLockFile(info, folderInfo.st_uid)) || (!found && errno != ENOENT)) return;
  // Made whole and put in place in one step, in place of what stands there.
  std::string aside;
  if (const int failure = putNewEntry(dataFolder.get(), name, NewEntry::file, 0644, found, aside)) {
    logWarning(L"Could not make the lock file '" + shownPath + L"': " + utf8ToWide(std::strerror(failure)));
  }
  if (!aside.empty()) {
    logWarning(L"'" + shownPath + L"' was not the installer's lock file: it went aside as '" + utf8ToWide(aside) +
               L"'.");
  }
}

}  // namespace corvalynth
