#include "privileged/UnpackedFolder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>
#include <vector>

#include "foundation/files/DurableWrites.h"
#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/FolderTrust.h"
#include "foundation/files/FolderWalk.h"
#include "foundation/files/Paths.h"
#include "foundation/files/RemoveTree.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "sdk/src/common/util/TextUtils.h"
#include "zip/ZipExtraction.h"

namespace corvalynth {

namespace {

[[noreturn]] void fail(const char* what, const std::string& shown, const boost::system::error_code& error) {
  throw boost::filesystem::filesystem_error(what, shown, error);
}

// Writes every file and folder of the open folder `folder` (and itself) to
// the disk, the files before the folders that name them: what a swap makes
// current is whole on the disk before it, without a sync of the whole file
// system. `depth` counts the folders above. 0, or the errno value of the
// first failure.
int syncTree(int folder, int depth = 0) {
  if (depth > kMaxFolderTreeDepth) return ELOOP;
  std::vector<std::string> names;
  boost::system::error_code error;
  if (!listFolderAt(folder, names, error)) return error.value();
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // A link is written with the folder that names it.
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) continue;
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (S_ISDIR(info.st_mode) ? O_DIRECTORY : 0);
    const FileDescriptor entry(::openat(folder, name.c_str(), flags));
    if (!entry) return errno;
    if (S_ISDIR(info.st_mode)) {
      if (const int failure = syncTree(entry.get(), depth + 1)) return failure;
    } else if (::fsync(entry.get()) != 0) {
      return errno;
    }
  }
  return ::fsync(folder) == 0 ? 0 : errno;
}

// Writes the names of the open folder `parent` (an O_PATH descriptor may
// stand for it) to the disk. 0, or an errno value.
int syncNames(int parent) {
  const FileDescriptor folder(::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return errno;
  return ::fsync(folder.get()) == 0 ? 0 : errno;
}

// Swaps the whole new folder `made` (open as `folder`) of `parent` with the
// installed one at `name` (at `targetShown`), which then goes. 0, or the
// errno value of the failure: the installed folder then stands at its name
// as it was.
int replaceInstalledFolder(int parent, int folder, const std::string& made, const std::string& name,
                           const std::string& targetShown) {
  const std::string parentShown = boost::filesystem::path(targetShown).parent_path().string();
  // What the swap makes current is on the disk before it; the swap is
  // before the former folder goes. A power loss leaves the one or the
  // other, whole.
  const bool durable = durable::flushingEnabled();
  if (durable) {
    if (const int failure = syncTree(folder)) return failure;
  }
  std::string former = made;
  if (::renameat2(parent, made.c_str(), parent, name.c_str(), RENAME_EXCHANGE) != 0) {
    // Gone meanwhile: the new folder takes the free name.
    if (errno == ENOENT) return renameSettingAsideForeignEntry(parent, made, parent, name, parentShown);
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot swap two entries: the installed folder goes
    // to a name of this process's first (held there as in use), and back
    // when the new one cannot take its place.
    const FileDescriptor installed(::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    former = installed && markInUse(installed.get()) ? newHeldName() : newTemporaryName();
    std::string aside;
    if (const int failure = renameInPlaceOf(parent, name, parent, former, false, aside)) return failure;
    if (const int failure = renameInPlaceOf(parent, made, parent, name, false, aside)) {
      renameInPlaceOf(parent, former, parent, name, false, aside);
      return failure;
    }
  }
  if (durable) {
    if (const int failure = syncNames(parent)) {
      logWarning(L"Could not write the new \"" + utf8ToWide(targetShown) + L"\" to the disk: " +
                 systemErrorText(systemError(failure)));
    }
  }
  boost::system::error_code error;
  removeTree(parent, former, error, parentShown);
  if (error) {
    logWarning(L"Could not remove the former \"" + utf8ToWide(targetShown) + L"\", now \"" +
               utf8ToWide(joinPath(parentShown, former)) + L"\": " + systemErrorText(error));
  }
  return 0;
}

// Holds the new folder `made` of `parent`, open as `folder`, as in use
// (markInUse) and gives it a held name (newHeldName) while it is: from then
// on no other process's tidying takes it for what a killed run left, in
// whatever PID namespace it runs, and once its lock is free every tidying
// knows it for that. Where the folder cannot be locked it keeps its name,
// which a tidying leaves for an hour.
void holdWhileFilled(int parent, int folder, std::string& made) {
  if (!markInUse(folder)) return;
  const std::string held = newHeldName();
  if (::renameat2(parent, made.c_str(), parent, held.c_str(), RENAME_NOREPLACE) == 0) made = held;
}

// Unpacks into the new folder `made` of `parent`, open as `folder`, and puts
// it at `name` (unzipIntoNewFolder); the caller removes it when this throws
// or returns false.
bool fillAndPutInPlace(int zip, const std::string& zipPath, const std::wstring& prefix, int parent, int folder,
                       const std::string& made, const std::string& name, const std::string& targetShown,
                       UnpackedAccess access, bool rootsAlone, bool replaceInstalled) {
  const std::string parentShown = boost::filesystem::path(targetShown).parent_path().string();
  if (rootsAlone && !isChangeableOnlyBy(folder, {})) {
    throw boost::filesystem::filesystem_error("unzip", targetShown, joinPath(parentShown, made), notRootsAlone());
  }
  if (unzipOpenFileInto(zip, zipPath, prefix, folder, targetShown, access) == 0) return false;
  if (::fchmod(folder, unpackedFolderMode(access)) != 0) fail("unzip", targetShown, lastSystemError());
  struct stat there {};
  const bool replacing = replaceInstalled && ::fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                         isTrustedEntry(parent, name, there);
  if (const int failure = replacing ? replaceInstalledFolder(parent, folder, made, name, targetShown)
                                    : renameSettingAsideForeignEntry(parent, made, parent, name, parentShown)) {
    fail("rename", targetShown, systemError(failure));
  }
  return true;
}

}  // namespace

bool unzipIntoNewFolder(int zip, const std::string& zipPath, const std::wstring& prefix, int parent,
                        const std::string& name, const std::string& targetShown, UnpackedAccess access,
                        bool rootsAlone, bool replaceInstalled) {
  std::string made = newTemporaryName();
  if (::mkdirat(parent, made.c_str(), 0700) != 0) fail("create_directory", targetShown, lastSystemError());
  // Open until the folder is in place or gone: it stays held meanwhile.
  const FileDescriptor folder(::openat(parent, made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  bool put = false;
  try {
    if (!folder) fail("unzip", targetShown, lastSystemError());
    holdWhileFilled(parent, folder.get(), made);
    put = fillAndPutInPlace(zip, zipPath, prefix, parent, folder.get(), made, name, targetShown, access, rootsAlone,
                            replaceInstalled);
  } catch (...) {
    removeUnfinished(parent, made, targetShown);
    throw;
  }
  if (!put) removeUnfinished(parent, made, targetShown);
  return put;
}

}  // namespace corvalynth
