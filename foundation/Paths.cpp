/*
 * Builds one process-wide record of installer locations on first use and hands out folders joined
 * onto it. The record comes from the environment: the sandbox root, the home folder, the running
 * executable's path and the server URL read from "server.txt". call_once makes concurrent first
 * callers wait for a single build. A refused "server.txt" is only flagged during the build and is
 * logged on a later access.
 */
#include "foundation/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "foundation/FileSystem.h"
#include "foundation/Logging.h"
#include "foundation/SafeFiles.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

// An empty CORVALYNTH_ROOT counts as unset, so systemPath leaves paths unchanged.
const char* sandboxRoot() {
  const char* root = std::getenv("CORVALYNTH_ROOT");
  return (root && *root) ? root : nullptr;
}

// In the sandbox HOME wins, so tests can place the home anywhere. Otherwise the account's password
// entry comes first, then HOME, then "/".
std::string passwordHome() {
  if (sandboxRoot()) {
    const char* home = std::getenv("HOME");
    return home ? home : "/";
  }
  passwd entry{};
  passwd* found = nullptr;
  // When the entry's strings do not fit, getpwuid_r fails and the code falls through to HOME.
  std::string buffer(16384, '\0');
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  const char* home = std::getenv("HOME");
  return home ? home : "/";
}

std::string executablePath() {
  std::string path(4096, '\0');
  // readlink writes no closing NUL, so the string is cut to the length it returns.
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0) return "/";
  path.resize(static_cast<std::size_t>(length));
  return path;
}

// Carries a refusal out of build so that the warning is logged after the record exists.
std::atomic<bool> serverFileRefused{false};

void build(Paths& p) {
  p.dataFolder = systemPath("/Library/Application Support/") + "Corvalynth" + "/";
  p.homeFolder = passwordHome();
  p.userPresetsFolder = joinPath(joinPath(p.homeFolder, "Library/Audio/Presets"), "Corvalynth");
  p.systemSupportFolder = systemPath("/Library/Application Support/");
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
    logWarning(L"Ignoring \"server.txt\": it belongs to another account or others may change it.");
  }
  return instance;
}

}  // namespace

const Paths& paths() {
  return record();
}

std::string systemPath(const std::string& absolutePath) {
  const char* root = sandboxRoot();
  return root ? std::string(root) + absolutePath : absolutePath;
}

std::string joinPath(const std::string& left, const std::string& right) {
  // For example, ("a","b") gives "a/b", ("a/","b") gives "a/b", ("","b") gives "b", and ("a","/b")
  // gives "a/b".
  if (left.empty() || left.back() == '/' || (!right.empty() && right.front() == '/')) return left + right;
  return left + "/" + right;
}

std::string homeFolder(const Paths& p) {
  return p.homeFolder;
}

std::string aaxFolder(const Paths& p) {
  return joinPath(joinPath(joinPath(p.systemSupportFolder, "Avid"), "Audio"), "Plug-Ins");
}

std::string vst3Folder(const Paths&) {
  return systemPath("/Library/Audio/Plug-Ins/VST3/Corvalynth");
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
  return joinPath(p.dataFolder, "affiliate");
}

std::string factoryPresetsFolder(const Paths& p, const std::wstring& pluginId) {
  return joinPath(joinPath(joinPath(p.dataFolder, "presets"), wideToUtf8(pluginId)), "Factory Presets");
}

std::string oldDataFolderPath() {
  return joinPath(paths().homeFolder, "Library/Application Support/corvaLynth/");
}

std::string oldDataFolderMarkerPath() {
  return joinPath(oldDataFolderPath(), ".migrated");
}

namespace detail {

std::string bundlePathFromExecutable(const std::string& executable) {
  // "/x/App.app/Contents/MacOS/app" gives "/x/App.app"; a path without the marker comes back
  // unchanged.
  std::size_t cut = executable.rfind("/Contents/Mac");
  return cut == std::string::npos ? executable : executable.substr(0, cut);
}

std::wstring readServerUrl(const std::string& serverFilePath, const std::wstring& fallback, bool* refused) {
  std::wstring url = fallback;
  try {
    // The file decides where every account's runs fetch the code they
    // install: it counts only when no other account may have written it.
    boost::system::error_code error;
    const FileDescriptor file(openRegularFile(serverFilePath, O_RDONLY, error));
    // An open file that fails the owner and mode check keeps the fallback and only sets `refused`.
    if (file && !isTrustedFile(file.get())) {
      if (refused) *refused = true;
    } else if (file) {
      struct stat info {};
      if (::fstat(file.get(), &info) == 0) {
        // Reads no more than the size that fstat reported; only the first line is used.
        std::istringstream in(readUpTo(file.get(), static_cast<std::size_t>(info.st_size)));
        url = readLine(in);
      }
    }
  } catch (...) {
    url = fallback;
  }
  if (!url.empty() && url.back() != L'/') url += L'/';
  return url;
}

void reloadPaths() {
  // Calling record() first makes sure call_once has already run, so it cannot later overwrite the
  // rebuilt record.
  Paths& p = record();
  build(p);
}

}  // namespace detail

}  // namespace corvalynth
