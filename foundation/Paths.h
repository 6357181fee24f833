#pragma once

#include <string>

namespace corvalynth {

// Where everything the installer reads and writes lives, built once per
// process. When CORVALYNTH_ROOT is set, every system path lies below that
// folder and the home folder is $HOME (the sandbox of tests and the demo).
struct Paths {
  std::string dataFolder;          // ends in "/"
  std::string userPresetsFolder;
  std::string bundlePath;          // the application bundle, no closing "/"
  std::string systemSupportFolder; // ends in "/"
  std::wstring serverUrl;          // ends in "/" unless empty
  std::string homeFolder;
};

// The server used when "server.txt" in the data folder does not name another.
inline constexpr wchar_t kDefaultServerUrl[] = L"https://www.corvalynth.com/";

const Paths& paths();

// An absolute system path ("/tmp/x", "/Library/…") placed under the sandbox
// root when CORVALYNTH_ROOT is set; unchanged otherwise.
std::string systemPath(const std::string& absolutePath);

// Joins like the file-system library: one "/" between the parts unless the
// left is empty or ends in "/", or the right begins with "/".
std::string joinPath(const std::string& left, const std::string& right);

std::string homeFolder(const Paths& p);
std::string aaxFolder(const Paths& p);
std::string vst3Folder(const Paths& p);
std::string banksFolder(const Paths& p);
std::string installerAppPath(const Paths& p);
std::string legacyInstallerAppPath(const Paths& p);
std::string affiliateFilePath(const Paths& p);
std::string factoryPresetsFolder(const Paths& p, const std::wstring& pluginId);

// The per-user data folder of older versions:
// "<home>/Library/Application Support/corvaLynth/".
std::string oldDataFolderPath();

// The file that marks the old data folder as merged into the data folder, so
// that files deleted since are not brought back by a later start.
std::string oldDataFolderMarkerPath();

namespace detail {
// Cuts an executable path before its last "/Contents/Mac".
std::string bundlePathFromExecutable(const std::string& executablePath);
// Reads the server URL override; `fallback` when the file cannot be read or
// is not a regular file, and also when it belongs to an account other than
// this one or root or is writable by group or others (`refused` is then set).
std::wstring readServerUrl(const std::string& serverFilePath, const std::wstring& fallback,
                           bool* refused = nullptr);
// Rebuilds the record in place from the current environment. Tests only:
// each sandbox sets its own root.
void reloadPaths();
}  // namespace detail

}  // namespace corvalynth
