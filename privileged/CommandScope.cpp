#include "privileged/CommandScope.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <cstdlib>
#include <mutex>

#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace fs = boost::filesystem;

namespace {

struct ScopeState {
  std::mutex lock;
  bool limited = false;
  std::vector<std::string> folders;        // named by the starting process, acceptable
  std::vector<std::string> sourceFolders;  // named by the starting process
  std::vector<std::string> configured;     // every folder the configuration named so far
  std::function<std::vector<std::string>()> reader;
};

ScopeState& scope() {
  static ScopeState state;
  return state;
}

bool hasDotElements(const std::string& path) {
  for (const std::wstring& element : split(utf8ToWide(path), L'/')) {
    if (element == L"." || element == L"..") return true;
  }
  return false;
}

std::string containingFolder(const std::string& path) {
  return fs::path(path).parent_path().string();
}

std::optional<std::string> locationOf(const std::string& path, bool itself, LinkTrust trust,
                                      boost::system::error_code& error) {
  const std::string written = withoutClosingSlashes(path);
  const std::string name = fs::path(written).filename().string();
  if (itself || written == "/" || name == "." || name == "..") return resolvePath(written, trust, error);
  const std::optional<std::string> folder = resolvePath(containingFolder(written), trust, error);
  if (!folder) return std::nullopt;
  return joinPath(*folder, name);
}

// The folder as its commands' locations are written: resolved, following
// links of trusted accounts only. Nothing when that fails.
std::optional<std::string> resolvedFolder(const std::string& folder) {
  boost::system::error_code error;
  return resolvePath(withoutClosingSlashes(folder), LinkTrust::trustedOnly, error);
}

// Whether `location` lies below `folder` (or is it, with `orItself`); both
// resolved.
bool isWithin(const std::string& location, const std::string& folder, bool orItself) {
  if (location == folder) return orItself;
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return location.size() > prefix.size() && location.compare(0, prefix.size(), prefix) == 0;
}

bool isAnyWithin(const std::string& location, const std::vector<std::string>& folders, bool orItself) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    const std::optional<std::string> resolved = resolvedFolder(folder);
    return resolved && isWithin(location, *resolved, orItself);
  });
}

bool hasBundleExtension(const std::string& name) {
  return std::any_of(std::begin(kBundleExtensions), std::end(kBundleExtensions), [&](const char* extension) {
    const std::string suffix = std::string(".") + extension;
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  });
}

// A bundle directly in one of the folders.
bool isBundleIn(const std::string& location, const std::vector<std::string>& folders) {
  const std::string name = fs::path(location).filename().string();
  if (!hasBundleExtension(name)) return false;
  const std::string parent = containingFolder(location);
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    const std::optional<std::string> resolved = resolvedFolder(folder);
    return resolved && *resolved == parent;
  });
}

// The home folder of the account the commands are run for: the starting
// account's (outside the sandbox, whose home is $HOME), else this one's.
std::string accountHome() {
  if (const auto account = startingAccountIfSet(); account && !runsInSandbox()) return homeFolderOfAccount(*account);
  return paths().homeFolder;
}

// A named source folder counts while it is a real folder of the starting
// account (of this one when none started it).
bool isAccountsOwnFolder(const std::string& resolved) {
  struct stat info {};
  if (::lstat(resolved.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return info.st_uid == startingAccountIfSet().value_or(::geteuid());
}

}  // namespace

std::string comparablePath(const std::string& path) {
  fs::path normal = fs::path(path).lexically_normal();
  if (normal.filename() == ".") normal = normal.parent_path();  // a closing "/"
  return withoutClosingSlashes(normal.string());
}

std::optional<std::string> commandLocation(const std::string& path, bool itself, bool* foreignLink) {
  boost::system::error_code error;
  const std::optional<std::string> location = locationOf(path, itself, LinkTrust::trustedOnly, error);
  if (foreignLink) *foreignLink = !location && error == boost::system::errc::too_many_symbolic_link_levels;
  return location;
}

namespace {

// A folder both as it is and as placed in the sandbox.
void addSystemFolder(std::vector<std::string>& folders, const std::string& folder) {
  folders.push_back(comparablePath(folder));
  folders.push_back(comparablePath(systemPath(folder)));
}

// The home folders of this account and of the account that started the
// command client.
std::vector<std::string> homeFolders() {
  std::vector<std::string> homes;
  std::vector<std::string> candidates{paths().homeFolder};
  if (const char* home = std::getenv("HOME"); home && *home == '/') candidates.push_back(home);
  if (const auto account = startingAccountIfSet()) candidates.push_back(homeFolderOfAccount(*account));
  for (const std::string& home : candidates) {
    if (!home.empty() && home.front() == '/') homes.push_back(home);
  }
  return homes;
}

// The system's folders and the home folders: never managed.
std::vector<std::string> systemAndHomeFolders() {
  std::vector<std::string> folders;
  for (const char* folder : folders::kSystemFolders) addSystemFolder(folders, folder);
  for (const std::string& home : homeFolders()) folders.push_back(comparablePath(home));
  return folders;
}

// The folders hosts search for plug-ins: the system's, the parents of the
// default plug-in folders, and the users' own.
std::vector<std::string> hostPluginFolders() {
  std::vector<std::string> folders;
  for (const char* folder : folders::kHostPluginFolders) addSystemFolder(folders, folder);
  for (const PluginFolderDefault& entry : kPluginFolderDefaults) addSystemFolder(folders, containingFolder(entry.folder));
  for (const std::string& home : homeFolders()) {
    for (const char* folder : folders::kUserPluginFolders) folders.push_back(comparablePath(joinPath(home, folder)));
  }
  return folders;
}

// Whether the path is one of the folders: compared as written, and where it
// leads with every link followed (a link of whoever it is must not carry a
// command to one of them).
bool isOneOf(const std::string& path, bool itself, const std::vector<std::string>& folders) {
  if (std::find(folders.begin(), folders.end(), comparablePath(path)) != folders.end()) return true;
  boost::system::error_code error;
  const std::optional<std::string> location = locationOf(path, itself, LinkTrust::anyLink, error);
  if (!location) return false;
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    const std::optional<std::string> resolved = resolvePath(folder, LinkTrust::anyLink, error);
    return resolved && *resolved == *location;
  });
}

}  // namespace

std::vector<std::string> protectedFolders() {
  std::vector<std::string> folders = systemAndHomeFolders();
  const std::vector<std::string> hosts = hostPluginFolders();
  folders.insert(folders.end(), hosts.begin(), hosts.end());
  return folders;
}

bool isProtectedFolder(const std::string& path, bool itself) {
  return isOneOf(path, itself, protectedFolders());
}

bool isAcceptableFolder(const std::string& folder) {
  return !folder.empty() && folder.front() == '/' && !hasDotElements(folder) &&
         !isOneOf(folder, true, systemAndHomeFolders());
}

bool isAcceptableSourceFolder(const std::string& folder) {
  if (!isAcceptableFolder(folder)) return false;
  const std::string name = fs::path(withoutClosingSlashes(folder)).filename().string();
  return name == folders::kUserFolderName || name == withoutClosingSlashes(folders::kOldDataFolder);
}

namespace {

// The folders that pass `acceptable`; each other one is logged with `why`.
std::vector<std::string> acceptedFolders(const std::vector<std::string>& folders,
                                         bool (*acceptable)(const std::string&), const std::wstring& ignoring,
                                         const std::wstring& why) {
  std::vector<std::string> accepted;
  for (const std::string& folder : folders) {
    if (acceptable(folder)) {
      accepted.push_back(folder);
    } else {
      logWarning(ignoring + utf8ToWide(folder) + L"': " + why);
    }
  }
  return accepted;
}

}  // namespace

void limitCommandsToInstallationFolders(const std::vector<std::string>& folders,
                                        const std::vector<std::string>& sourceFolders) {
  std::vector<std::string> accepted =
      acceptedFolders(folders, isAcceptableFolder, L"Ignoring the installation folder '",
                      L"it is not an absolute path, has \".\" or \"..\" elements, or is a system folder.");
  std::vector<std::string> acceptedSources =
      acceptedFolders(sourceFolders, isAcceptableSourceFolder, L"Ignoring the folder to read from '",
                      L"it is not an absolute path of the program's own folder of an account.");
  ScopeState& state = scope();
  std::lock_guard lock(state.lock);
  state.limited = true;
  state.folders = std::move(accepted);
  state.sourceFolders = std::move(acceptedSources);
}

void stopLimitingCommands() {
  ScopeState& state = scope();
  std::lock_guard lock(state.lock);
  state.limited = false;
  state.folders.clear();
  state.sourceFolders.clear();
  state.configured.clear();
}

bool commandsAreLimited() {
  ScopeState& state = scope();
  std::lock_guard lock(state.lock);
  return state.limited;
}

void setConfiguredFoldersReader(std::function<std::vector<std::string>()> reader) {
  ScopeState& state = scope();
  std::lock_guard lock(state.lock);
  state.reader = std::move(reader);
}

void takeConfiguredFolders() {
  ScopeState& state = scope();
  std::function<std::vector<std::string>()> reader;
  {
    std::lock_guard lock(state.lock);
    if (!state.limited || !state.reader) return;
    reader = state.reader;
  }
  const std::vector<std::string> folders = reader();
  std::lock_guard lock(state.lock);
  for (const std::string& folder : folders) {
    if (std::find(state.configured.begin(), state.configured.end(), folder) == state.configured.end()) {
      state.configured.push_back(folder);
    }
  }
}

bool isInScope(const std::string& location, ScopeUse use) {
  ScopeState& state = scope();
  std::vector<std::string> named;
  std::vector<std::string> sources;
  std::vector<std::string> configured;
  {
    std::lock_guard lock(state.lock);
    if (!state.limited) return true;
    named = state.folders;
    sources = state.sourceFolders;
    for (const std::string& folder : state.configured) {
      if (isAcceptableFolder(folder)) configured.push_back(folder);
    }
  }

  std::vector<std::string> managed{paths().dataFolder};
  for (const PluginFolderDefault& entry : kPluginFolderDefaults) managed.push_back(systemPath(entry.folder));
  managed.insert(managed.end(), configured.begin(), configured.end());
  managed.insert(managed.end(), named.begin(), named.end());
  if (isAnyWithin(location, managed, use == ScopeUse::makeFolder || use == ScopeUse::read)) return true;

  if (use == ScopeUse::read) {
    if (isAnyWithin(location, {previousDataFolderPath()}, true)) return true;
    return std::any_of(sources.begin(), sources.end(), [&](const std::string& folder) {
      const std::optional<std::string> resolved = resolvedFolder(folder);
      return resolved && isAcceptableSourceFolder(*resolved) && isAccountsOwnFolder(*resolved) &&
             isWithin(location, *resolved, true);
    });
  }
  if (use == ScopeUse::remove) {
    std::vector<std::string> cleaned;
    for (const PluginFolderDefault& entry : kPluginFolderDefaults) cleaned.push_back(containingFolder(systemPath(entry.folder)));
    for (const std::string& folder : configured) cleaned.push_back(containingFolder(withoutClosingSlashes(folder)));
    if (const std::string home = accountHome(); !home.empty() && home.front() == '/') {
      for (const char* folder : folders::kUserPluginFolders) cleaned.push_back(joinPath(home, folder));
    }
    return isBundleIn(location, cleaned);
  }
  return false;
}

}  // namespace corvalynth
