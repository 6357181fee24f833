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

// Whether this process may make entries in `folder` (made on the way where
// missing): the deepest folder on the way that exists is one it may write
// to and search.
bool mayMakeEntriesIn(const std::string& folder) {
  for (boost::filesystem::path step(folder); !step.empty(); step = step.parent_path()) {
    struct stat info {};
    if (::stat(step.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    return S_ISDIR(info.st_mode) && ::faccessat(AT_FDCWD, step.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  }
  return false;
}

}  // namespace

std::optional<Error> checkInstallFolders(const Configuration& configuration,
                                         const std::vector<boost::shared_ptr<Plugin>>& plugins) {
  if (::geteuid() == 0) return std::nullopt;
  for (const PluginFormat& format : configuration.formats) {
    const bool installed = std::any_of(plugins.begin(), plugins.end(), [&](const boost::shared_ptr<Plugin>& plugin) {
      return plugin->hasFormat(format.key);
    });
    if (!format.enabled || !installed || isPlaceForAccountsPlugins(format.folder) || mayMakeEntriesIn(format.folder)) {
      continue;
    }
    return Error(outsideInstallationFolders(format.folder, ScopeUse::change));
  }
  return std::nullopt;
}

}  // namespace corvalynth
