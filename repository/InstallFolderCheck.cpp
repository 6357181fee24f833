#include "repository/InstallFolderCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <cerrno>

#include "privileged/CommandScope.h"
#include "repository/Configuration.h"
#include "repository/Plugin.h"

namespace corvalynth {

namespace {

// The deepest folder on the way to `folder` (made on the way where missing)
// that exists; nothing when none can be looked at.
std::optional<std::string> deepestExistingFolder(const std::string& folder, struct stat& info) {
  for (boost::filesystem::path step(folder); !step.empty(); step = step.parent_path()) {
    if (::stat(step.c_str(), &info) == 0) return step.string();
    if (errno != ENOENT) return std::nullopt;
  }
  return std::nullopt;
}

// Whether this process may make entries in `folder`: the deepest folder on
// the way that exists is one it may write to and search.
bool mayMakeEntriesIn(const std::optional<std::string>& deepest, const struct stat& info) {
  return deepest && S_ISDIR(info.st_mode) && ::faccessat(AT_FDCWD, deepest->c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

std::optional<Error> checkInstallFolders(const Configuration& configuration,
                                         const std::vector<boost::shared_ptr<Plugin>>& plugins) {
  if (::geteuid() == 0) return std::nullopt;
  for (const PluginFormat& format : configuration.formats) {
    const bool installed = std::any_of(plugins.begin(), plugins.end(), [&](const boost::shared_ptr<Plugin>& plugin) {
      return plugin->hasFormat(format.key);
    });
    if (!format.enabled || !installed) continue;
    struct stat info {};
    const std::optional<std::string> deepest = deepestExistingFolder(format.folder, info);
    if (mayMakeEntriesIn(deepest, info)) continue;
    if (!isPlaceForAccountsPlugins(format.folder)) {
      return Error(outsideInstallationFolders(format.folder, ScopeUse::change));
    }
    // Below the account's home, "/media" and "/mnt" the copy makes entries
    // only in the account's own folders.
    if (!isWhereEveryApprovedCopyWrites(format.folder) && deepest && info.st_uid != ::geteuid()) {
      return Error(belongsToAnotherAccount(format.folder));
    }
  }
  return std::nullopt;
}

}  // namespace corvalynth
