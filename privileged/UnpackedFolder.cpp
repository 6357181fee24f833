#include "privileged/UnpackedFolder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>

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

// Swaps the whole new folder `made` of `parent` with the installed one at
// `name` (at `targetShown`), which then goes. 0, or the errno value of the
// failure: the installed folder then stands at its name as it was.
int replaceInstalledFolder(int parent, const std::string& made, const std::string& name,
                           const std::string& targetShown) {
  const std::string parentShown = boost::filesystem::path(targetShown).parent_path().string();
  // What the swap makes current is on the disk before it.
  if (const int failure = durable::flushFileSystemOf(joinPath(parentShown, made))) return failure;
  std::string former = made;
  if (::renameat2(parent, made.c_str(), parent, name.c_str(), RENAME_EXCHANGE) != 0) {
    // Gone meanwhile: the new folder takes the free name.
    if (errno == ENOENT) return renameSettingAsideForeignEntry(parent, made, parent, name, parentShown);
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot swap two entries: the installed folder goes
    // to a name of this process's first (held there as in use), and back
    // when the new one cannot take its place.
    const FileDescriptor installed(::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (installed) markInUse(installed.get());
    former = newTemporaryName();
    std::string aside;
    if (const int failure = renameInPlaceOf(parent, name, parent, former, false, aside)) return failure;
    if (const int failure = renameInPlaceOf(parent, made, parent, name, false, aside)) {
      renameInPlaceOf(parent, former, parent, name, false, aside);
      return failure;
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

// Unpacks into the new folder `made` of `parent` and puts it at `name`
// (unzipIntoNewFolder); the caller removes it when this throws or returns
// false.
bool fillAndPutInPlace(int zip, const std::string& zipPath, const std::wstring& prefix, int parent,
                       const std::string& made, const std::string& name, const std::string& targetShown,
                       UnpackedAccess access, bool rootsAlone, bool replaceInstalled) {
  const FileDescriptor folder(::openat(parent, made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) fail("unzip", targetShown, lastSystemError());
  // Until it is in place (or gone): no other process's tidying takes it
  // for what a killed run left, in whatever PID namespace it runs.
  markInUse(folder.get());
  const std::string parentShown = boost::filesystem::path(targetShown).parent_path().string();
  if (rootsAlone && !isChangeableOnlyBy(folder.get(), {})) {
    throw boost::filesystem::filesystem_error("unzip", targetShown, joinPath(parentShown, made), notRootsAlone());
  }
  if (unzipOpenFileInto(zip, zipPath, prefix, folder.get(), targetShown, access) == 0) return false;
  if (::fchmod(folder.get(), unpackedFolderMode(access)) != 0) fail("unzip", targetShown, lastSystemError());
  struct stat there {};
  const bool replacing = replaceInstalled && ::fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                         isTrustedEntry(parent, name, there);
  if (const int failure = replacing ? replaceInstalledFolder(parent, made, name, targetShown)
                                    : renameSettingAsideForeignEntry(parent, made, parent, name, parentShown)) {
    fail("rename", targetShown, systemError(failure));
  }
  return true;
}

}  // namespace

bool unzipIntoNewFolder(int zip, const std::string& zipPath, const std::wstring& prefix, int parent,
                        const std::string& name, const std::string& targetShown, UnpackedAccess access,
                        bool rootsAlone, bool replaceInstalled) {
  const std::string made = newTemporaryName();
  if (::mkdirat(parent, made.c_str(), 0700) != 0) fail("create_directory", targetShown, lastSystemError());
  bool put = false;
  try {
    put = fillAndPutInPlace(zip, zipPath, prefix, parent, made, name, targetShown, access, rootsAlone,
                            replaceInstalled);
  } catch (...) {
    removeUnfinished(parent, made, targetShown);
    throw;
  }
  if (!put) removeUnfinished(parent, made, targetShown);
  return put;
}

}  // namespace corvalynth
