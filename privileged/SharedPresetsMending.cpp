#include "privileged/SharedPresetsMending.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// The folder `name` of the open folder `parent` (AT_FDCWD and a path alike),
// opened when it is root's; none otherwise.
FileDescriptor openRootsFolder(int parent, const std::string& name) {
  FileDescriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!folder || ::fstat(folder.get(), &info) != 0 || info.st_uid != 0) return FileDescriptor();
  return folder;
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
  error.clear();
  narrowWidenedDataFiles(folder.get(), error);
  if (error) {
    logWarning(L"Could not give the factory presets that an earlier version opened with 0777 the mode 0666: " +
               systemErrorText(error));
  }
}

}  // namespace corvalynth
