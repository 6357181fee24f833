#include "foundation/files/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "foundation/files/FileSystem.h"
#include "foundation/files/FolderWalk.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

const char* sandboxRoot() {
  const char* root = std::getenv("CORVALYNTH_ROOT");
  return (root && *root) ? root : nullptr;
}

std::string passwordHome() {
  // A root process takes its home from root's entry: the caller's HOME may
  // be another account's (su -c, sudo -E keep it). In a sandbox root it
  // keeps a home root alone can change, as it keeps the sandbox root itself.
  const bool root = ::geteuid() == 0;
  if (sandboxRoot()) {
    if (const char* home = root ? folderSetting("HOME") : std::getenv("HOME")) return home;
    if (!root) return "/";
  }
  if (std::string home = homeFolderOfAccount(root ? 0 : getuid()); !home.empty()) return home;
  const char* home = root ? folderSetting("HOME") : std::getenv("HOME");
  return home ? home : "/";
}

std::string executablePath() {
  std::string path(4096, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0) return "/";
  path.resize(static_cast<std::size_t>(length));
  return path;
}

std::atomic<bool> serverFileRefused{false};

// The user's data home of the account whose home folder is given.
std::string dataHomeOf(const std::string& home) {
  return userDataHome(home, sandboxRoot() ? nullptr : folderSetting("XDG_DATA_HOME"));
}

// The user's cache home of the account whose home folder is given.
std::string cacheHomeOf(const std::string& home) {
  return userCacheHome(home, sandboxRoot() ? nullptr : folderSetting("XDG_CACHE_HOME"));
}

void build(Paths& p) {
  p.systemSupportFolder = systemPath(folders::kSystemSupport);
  p.dataFolder = p.systemSupportFolder + folders::kDataFolderName + "/";
  p.homeFolder = passwordHome();
  p.userPresetsFolder = joinPath(dataHomeOf(p.homeFolder), folders::kUserPresets);
  p.userDataFolder = joinPath(dataHomeOf(p.homeFolder), folders::kUserFolderName) + "/";
  p.userCacheFolder = joinPath(cacheHomeOf(p.homeFolder), folders::kUserFolderName) + "/";
  bool refused = false;
  p.serverUrl = detail::readServerUrl(joinPath(p.dataFolder, "server.txt"), kDefaultServerUrl, &refused);
  serverFileRefused = refused;
  p.bundlePath = detail::bundlePathFromExecutable(executablePath());
}

Paths& record() {
  static Paths instance;
  static std::once_flag built;
  std::call_once(built, [] { build(instance); });
  // Logged only once the record is built: the log itself needs it.
  if (serverFileRefused.exchange(false)) {
    logWarning(untrustedFileWarning("server.txt"));
  }
  return instance;
}

}  // namespace

const Paths& paths() {
  return record();
}

bool runsInSandbox() { return sandboxRoot() != nullptr; }

const char* folderSetting(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || ::geteuid() != 0) return value;
  if (value[0] != '/' || entryNotRootsAloneOnTheWay(value)) return nullptr;
  return value;
}

std::string systemPath(const std::string& absolutePath) {
  const char* root = sandboxRoot();
  return root ? std::string(root) + absolutePath : absolutePath;
}

std::string joinPath(const std::string& left, const std::string& right) {
  if (left.empty() || left.back() == '/' || (!right.empty() && right.front() == '/')) return left + right;
  return left + "/" + right;
}

std::string withoutClosingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string homeFolder(const Paths& p) {
  return p.homeFolder;
}

namespace {

// One field of an account's entry in the password database; empty when the
// account has no entry.
std::string passwordField(unsigned account, char* passwd::*field) {
  passwd entry{};
  passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (getpwuid_r(account, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->*field) {
    return found->*field;
  }
  return {};
}

}  // namespace

std::string homeFolderOfAccount(unsigned account) {
  return passwordField(account, &passwd::pw_dir);
}

std::string accountName(unsigned account) {
  return passwordField(account, &passwd::pw_name);
}

const PluginFolderDefault& pluginFolderDefault(const std::string& key) {
  for (const PluginFolderDefault& entry : kPluginFolderDefaults) {
    if (key == entry.key) return entry;
  }
  throw std::out_of_range("No default folder for the format '" + key + "'.");
}

std::string userDataHome(const std::string& home, const char* xdgDataHome) {
  if (xdgDataHome && xdgDataHome[0] == '/') return xdgDataHome;
  return joinPath(home, folders::kUserDataHome);
}

std::string userCacheHome(const std::string& home, const char* xdgCacheHome) {
  if (xdgCacheHome && xdgCacheHome[0] == '/') return xdgCacheHome;
  return joinPath(home, folders::kUserCacheHome);
}

std::string auFolder(const Paths&) {
  return systemPath(pluginFolderDefault("au").folder);
}

std::string vst2Folder(const Paths&) {
  return systemPath(pluginFolderDefault("vst2").folder);
}

std::string vst3Folder(const Paths&) {
  return systemPath(pluginFolderDefault("vst3").folder);
}

std::string aaxFolder(const Paths&) {
  return systemPath(pluginFolderDefault("aax").folder);
}

std::string banksFolder(const Paths& p) {
  return joinPath(p.dataFolder, "banks");
}

std::string installerAppPath(const Paths& p) {
  return joinPath(p.dataFolder, "Corvalynth Installer.app");
}

std::string legacyInstallerAppPath(const Paths& p) {
  return joinPath(p.dataFolder, "corvaLynth Installer.app");
}

std::string affiliateFilePath(const Paths& p) {
  return p.userDataFolder + "affiliate";
}

std::string sharedPresetsFolder(const Paths& p) {
  return joinPath(p.dataFolder, folders::kSharedPresets);
}

std::string factoryPresetsFolder(const Paths& p, const std::wstring& pluginId) {
  return joinPath(joinPath(sharedPresetsFolder(p), wideToUtf8(pluginId)), folders::kFactoryPresets);
}

std::string downloadCacheFolder() {
  return paths().userCacheFolder + "downloads";
}

std::string oldDataFolderPath() {
  return joinPath(dataHomeOf(paths().homeFolder), folders::kOldDataFolder);
}

std::string previousDataFolderPath() {
  return systemPath(folders::kPreviousDataFolder);
}

std::string oldDataFolderMarkerPath() {
  return joinPath(oldDataFolderPath(), ".migrated");
}

bool isFolderInUse(const std::string& path) {
  const Paths& p = paths();
  return isSameFile(path, p.dataFolder) || isSameFile(path, p.userDataFolder) || isSameFile(path, p.userCacheFolder);
}

namespace detail {

std::string bundlePathFromExecutable(const std::string& executable) {
  std::size_t cut = executable.rfind("/Contents/Mac");
  return cut == std::string::npos ? executable : executable.substr(0, cut);
}

std::wstring readServerUrl(const std::string& serverFilePath, const std::wstring& fallback, bool* refused) {
  std::wstring url = fallback;
  try {
    // The file decides where every account's runs fetch the code they
    // install: it counts only when no other account may have written it.
    boost::system::error_code error;
    std::string text;
    const TrustedRead outcome = readTrustedFile(serverFilePath, text, error);
    if (outcome == TrustedRead::untrusted && refused) *refused = true;
    if (outcome == TrustedRead::read) {
      std::istringstream in(text);
      url = readLine(in);
    }
  } catch (...) {
    url = fallback;
  }
  if (!url.empty() && url.back() != L'/') url += L'/';
  return url;
}

void reloadPaths() {
  Paths& p = record();
  build(p);
}

}  // namespace detail

}  // namespace corvalynth
