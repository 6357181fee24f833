#include "repository/InstallFolderCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <cerrno>

#include "foundation/files/InstallationOwner.h"
#include "privileged/CommandScope.h"
#include "repository/Configuration.h"
#include "repository/Plugin.h"

namespace corvalynth {

namespace {

// Whether this process's own file commands can make `folder` and entries in
// it, so that no copy is asked: the deepest folder on the way that exists
// is one it may write to and search.
bool mayMakeEntriesItself(const std::string& folder) {
  for (boost::filesystem::path step(folder); !step.empty(); step = step.parent_path()) {
    struct stat info {};
    if (::stat(step.c_str(), &info) == 0) {
      return S_ISDIR(info.st_mode) && ::faccessat(AT_FDCWD, step.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    }
    if (errno != ENOENT) return false;
  }
  return false;
}

}  // namespace

std::optional<Error> checkInstallFolders(const Configuration& configuration,
                                         const std::vector<boost::shared_ptr<Plugin>>& plugins) {
  if (runsAsInstallationOwner()) return std::nullopt;
  for (const PluginFormat& format : configuration.formats) {
    const bool installed = std::any_of(plugins.begin(), plugins.end(), [&](const boost::shared_ptr<Plugin>& plugin) {
      return plugin->hasFormat(format.key);
    });
    if (!format.enabled || !installed) continue;
    const bool absolute = !format.folder.empty() && format.folder.front() == '/';
    if (absolute && mayMakeEntriesItself(format.folder)) continue;
    TargetQuestion question;
    question.path = format.folder;
    question.itself = true;
    question.use = ScopeUse::makeFolder;
    question.judgedFor = JudgedFor::copyOfThisAccount;
    CommandTarget target;
    if (std::optional<std::wstring> refusal = judgeTarget(question, target)) return Error(std::move(*refusal));
  }
  return std::nullopt;
}

}  // namespace corvalynth
