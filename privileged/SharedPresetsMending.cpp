#include "privileged/SharedPresetsMending.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BuildInfo.h"
#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/files/Permissions.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

// Root's marker in the data folder that this version narrowed the data
// files earlier versions widened: it holds the version's number.
constexpr char kModesMendedMarker[] = ".presets-mended";
// More than any version's number.
constexpr std::size_t kMaxMarkerSize = 64;

// The folder `name` of the open folder `parent` (AT_FDCWD and a path alike),
// opened when it is root's; none otherwise. Looked at before it is opened:
// another account's entries, which may be many in the shared folders, are
// never opened.
FileDescriptor openRootsFolder(int parent, const std::string& name) {
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0) {
    return FileDescriptor();
  }
  FileDescriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder || ::fstat(folder.get(), &info) != 0 || info.st_uid != 0) return FileDescriptor();
  return folder;
}

std::string markerPath() {
  return joinPath(paths().dataFolder, kModesMendedMarker);
}

// Whether this version's marker is there: root's regular file with one
// name that nobody else may change, holding this version's number. Nothing
// another account made counts.
bool modesMendedByThisVersion() {
  const FileDescriptor marker(::open(markerPath().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!marker || ::fstat(marker.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
      info.st_nlink != 1 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
      static_cast<std::size_t>(info.st_size) > kMaxMarkerSize) {
    return false;
  }
  char content[kMaxMarkerSize] = {};
  const ssize_t read = ::pread(marker.get(), content, sizeof content, 0);
  return read >= 0 && std::string(content, static_cast<std::size_t>(read)) == kProgramVersion;
}

// Narrows, once per version, root's data files that an earlier version
// opened with 0777 (those versions are gone once this one runs; what they
// left is narrowed by the first start of root's after the upgrade).
void narrowWidenedPresetsOnce(int presets) {
  if (modesMendedByThisVersion()) return;
  boost::system::error_code error;
  narrowWidenedDataFiles(presets, error);
  if (error) {
    logWarning(L"Could not give the factory presets that an earlier version opened with 0777 the mode 0666: " +
               systemErrorText(error));
    return;
  }
  writeFileReplacing(markerPath(), kProgramVersion, kOwnerFileMode, error);
  if (error) logWarning(L"Could not write \"" + utf8ToWide(markerPath()) + L"\": " + systemErrorText(error));
}

}  // namespace

void mendSharedPresets() {
  if (::geteuid() != 0) return;
  const std::string presets = withoutClosingSlashes(sharedPresetsFolder(paths()));
  boost::system::error_code error;
  if (!checkLinksOnPath(presets, error)) return;
  const FileDescriptor folder(openRootsFolder(AT_FDCWD, presets));
  if (!folder) return;
  removeStaleTemporaryFiles(folder.get(), presets);
  std::vector<std::string> names;
  if (listFolderAt(folder.get(), names, error)) {
    for (const std::string& name : names) {
      const FileDescriptor plugin(openRootsFolder(folder.get(), name));
      if (plugin) removeStaleTemporaryFiles(plugin.get(), joinPath(presets, name));
    }
  }
  narrowWidenedPresetsOnce(folder.get());
}

}  // namespace corvalynth
