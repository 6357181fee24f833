#include "privileged/UnpackedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/FolderTrust.h"
#include "foundation/files/FolderWalk.h"
#include "foundation/files/Paths.h"
#include "foundation/files/RemoveTree.h"
#include "foundation/logging/SystemError.h"
#include "zip/ZipExtraction.h"

namespace corvalynth {

namespace {

[[noreturn]] void fail(const char* what, const std::string& shown, const boost::system::error_code& error) {
  throw boost::filesystem::filesystem_error(what, shown, error);
}

// Unpacks into the new folder `made` of `parent` and puts it at `name`
// (unzipIntoNewFolder); the caller removes it when this throws or returns
// false.
bool fillAndPutInPlace(int zip, const std::string& zipPath, const std::wstring& prefix, int parent,
                       const std::string& made, const std::string& name, const std::string& targetShown,
                       UnpackedAccess access, bool rootsAlone) {
  const FileDescriptor folder(::openat(parent, made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) fail("unzip", targetShown, lastSystemError());
  const std::string parentShown = boost::filesystem::path(targetShown).parent_path().string();
  if (rootsAlone && !isChangeableOnlyBy(folder.get(), {})) {
    throw boost::filesystem::filesystem_error("unzip", targetShown, joinPath(parentShown, made), notRootsAlone());
  }
  if (unzipOpenFileInto(zip, zipPath, prefix, folder.get(), targetShown, access) == 0) return false;
  if (::fchmod(folder.get(), unpackedFolderMode(access)) != 0) fail("unzip", targetShown, lastSystemError());
  if (const int failure = renameSettingAsideForeignEntry(parent, made, parent, name, parentShown)) {
    fail("rename", targetShown, systemError(failure));
  }
  return true;
}

}  // namespace

bool unzipIntoNewFolder(int zip, const std::string& zipPath, const std::wstring& prefix, int parent,
                        const std::string& name, const std::string& targetShown, UnpackedAccess access,
                        bool rootsAlone) {
  const std::string made = newTemporaryName();
  if (::mkdirat(parent, made.c_str(), 0700) != 0) fail("create_directory", targetShown, lastSystemError());
  bool put = false;
  try {
    put = fillAndPutInPlace(zip, zipPath, prefix, parent, made, name, targetShown, access, rootsAlone);
  } catch (...) {
    removeUnfinished(parent, made, targetShown);
    throw;
  }
  if (!put) removeUnfinished(parent, made, targetShown);
  return put;
}

}  // namespace corvalynth
