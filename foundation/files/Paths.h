#pragma once

#include <string>

namespace corvalynth {

// Where everything the installer reads and writes lives, built once per
// process. When CORVALYNTH_ROOT is set, every system path lies below that
// folder and the home folder is $HOME (the sandbox of tests and the demo).
struct Paths {
  std::string dataFolder;           // ends in "/"
  std::string userPresetsFolder;    // "<user data home>/corvalynth/presets"
  std::string userDataFolder;       // "<user data home>/corvalynth/": the account's own files
  std::string userCacheFolder;      // "<user cache home>/corvalynth/": the account's downloads
  std::string bundlePath;           // the application bundle, no closing "/"
  std::string systemSupportFolder;  // ends in "/"
  std::wstring serverUrl;           // ends in "/" unless empty
  std::string homeFolder;
};

// The server used when "server.txt" in the data folder does not name another.
inline constexpr wchar_t kDefaultServerUrl[] = L"https://www.corvalynth.com/";

const Paths& paths();

// Where things go on this platform: every default folder of the program, in
// one table. Machine-wide folders are absolute paths of the real system
// (`systemPath` places them in the sandbox); per-user ones are relative.
namespace folders {
// The maker's machine-wide folder for its add-on software, the data folder's
// parent.
inline constexpr char kSystemSupport[] = "/opt/";
inline constexpr char kDataFolderName[] = "corvalynth";
// The user's data home when $XDG_DATA_HOME does not name one, below the home
// folder; the user presets and the old per-user data folder lie in it.
inline constexpr char kUserDataHome[] = ".local/share";
inline constexpr char kUserPresets[] = "corvalynth/presets";
// The data folder's folder of the presets every account shares, root's: a
// plug-in's folder in it holds its factory presets.
inline constexpr char kSharedPresets[] = "presets";
// A plug-in's factory presets, in its folder of the data folder's "presets".
inline constexpr char kFactoryPresets[] = "Factory Presets";
// The largest configuration file (or draft of one) that is read.
inline constexpr std::size_t kMaxConfigurationFileSize = std::size_t{1} << 20;
inline constexpr char kUserFolderName[] = "corvalynth";
// The user's cache home when $XDG_CACHE_HOME does not name one, below the
// home folder.
inline constexpr char kUserCacheHome[] = ".cache";
inline constexpr char kOldDataFolder[] = "corvaLynth/";
// The data folder of earlier builds, which followed the macOS folders.
inline constexpr char kPreviousDataFolder[] = "/Library/Application Support/Corvalynth/";
// Where hosts look for one user's own plug-ins, below the home folder.
inline constexpr const char* kUserPluginFolders[] = {".vst3", ".vst"};
// A legacy configuration file names sub-folders of these (the macOS user
// plug-in folders of the file's time), below the home folder.
inline constexpr char kLegacyUserAu[] = "Library/Audio/Plug-Ins/Components";
inline constexpr char kLegacyUserVst2[] = "Library/Audio/Plug-Ins/VST";
// Folders of the system that no command may remove, move or open up.
inline constexpr const char* kSystemFolders[] = {"/", "/usr", "/usr/local", "/usr/local/lib", "/usr/lib", "/opt", "/var",
                                                 "/home"};
// The system's own folders where hosts look for plug-ins: each of the
// names in each of the folders. Protected like the system folders, yet a
// user may choose one, or a folder below one, as a plug-in folder.
inline constexpr const char* kHostPluginFolderParents[] = {"/usr/lib", "/usr/local/lib"};
inline constexpr const char* kHostPluginFolderNames[] = {"vst", "vst3", "lxvst", "clap", "lv2", "ladspa", "dssi"};
// Where removable and other mounted disks appear: a user may choose a
// plug-in folder below them.
inline constexpr const char* kMountFolders[] = {"/media", "/mnt"};
}  // namespace folders

// The default folder of one selectable plug-in format.
struct PluginFolderDefault {
  const char* key;             // the format's key in the release index
  const char* folder;          // the default on this platform
  const char* previousFolder;  // the default of earlier builds (the macOS folder)
  bool offered;                // a host on this platform loads it: the window offers it
};
inline constexpr PluginFolderDefault kPluginFolderDefaults[] = {
    {"au", "/usr/local/lib/au/Corvalynth", "/Library/Audio/Plug-Ins/Components", false},
    {"vst2", "/usr/local/lib/vst/Corvalynth", "/Library/Audio/Plug-Ins/VST/Corvalynth", true},
    {"vst3", "/usr/local/lib/vst3/Corvalynth", "/Library/Audio/Plug-Ins/VST3/Corvalynth", true},
    {"aax", "/usr/local/lib/aax/Corvalynth", "/Library/Application Support/Avid/Audio/Plug-Ins", false},
};
// The entry of a format key; throws std::out_of_range for another key.
const PluginFolderDefault& pluginFolderDefault(const std::string& key);

// The user's data home: $XDG_DATA_HOME when it is an absolute path, else the
// home folder joined with ".local/share". In the sandbox the program passes
// no $XDG_DATA_HOME: the environment's belongs to the real account; a root
// process passes it only as folderSetting takes it.
std::string userDataHome(const std::string& home, const char* xdgDataHome);

// The user's cache home: $XDG_CACHE_HOME when it is an absolute path, else
// the home folder joined with ".cache". In the sandbox the program passes no
// $XDG_CACHE_HOME; a root process passes it only as folderSetting takes it.
std::string userCacheHome(const std::string& home, const char* xdgCacheHome);

// Whether CORVALYNTH_ROOT names a sandbox (tests and the demo).
bool runsInSandbox();

// The folder the environment variable `variable` names (HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME), as this process takes it: a root process takes only an
// absolute path that root alone can change, with every folder on its way
// (as it judges a sandbox root: entryNotRootsAloneOnTheWay, FolderWalk.h),
// since its caller's environment may be another account's (su -c, sudo -E
// keep it); nothing otherwise. Any other process takes the value as set.
const char* folderSetting(const char* variable);

// An absolute system path ("/tmp/x", "/opt/…") placed under the sandbox
// root when CORVALYNTH_ROOT is set; unchanged otherwise.
std::string systemPath(const std::string& absolutePath);

// Joins like the file-system library: one "/" between the parts unless the
// left is empty or ends in "/", or the right begins with "/".
std::string joinPath(const std::string& left, const std::string& right);

// The path without the "/"s it ends in; "/" stays "/".
std::string withoutClosingSlashes(std::string path);

std::string homeFolder(const Paths& p);
// The home folder of an account from the password database; empty when it
// has no entry.
std::string homeFolderOfAccount(unsigned account);
// The login name of an account from the password database; empty when it
// has no entry.
std::string accountName(unsigned account);
std::string auFolder(const Paths& p);
std::string vst2Folder(const Paths& p);
std::string vst3Folder(const Paths& p);
std::string aaxFolder(const Paths& p);
std::string banksFolder(const Paths& p);
std::string installerAppPath(const Paths& p);
std::string legacyInstallerAppPath(const Paths& p);
// The affiliate tag goes with the account's session, and is kept beside it:
// no other account can change or block it ("<user data home>/corvalynth/affiliate").
std::string affiliateFilePath(const Paths& p);
// The data folder's "presets", and a plug-in's "Factory Presets" in it
// ("presets/<id>/Factory Presets").
std::string sharedPresetsFolder(const Paths& p);
std::string factoryPresetsFolder(const Paths& p, const std::wstring& pluginId);

// The download cache: each account keeps its own, so that no account reads
// or replaces a package or index another account fetched
// ("<user cache home>/corvalynth/downloads").
std::string downloadCacheFolder();

// The per-user data folder of older versions:
// "<user data home>/corvaLynth/".
std::string oldDataFolderPath();

// The file that marks the old data folder as merged into the data folder, so
// that files deleted since are not brought back by a later start.
std::string oldDataFolderMarkerPath();

// The data folder of earlier builds ("/Library/Application Support/Corvalynth/"
// in the sandbox), merged into the data folder like the old per-user one.
std::string previousDataFolderPath();

// Whether `path` reaches a folder the program uses now: the data folder, or
// this account's own data or cache folder, judged by device and inode. Such
// a folder is never an old one to merge or remove, whatever name reaches it:
// on a home that ignores case the old "corvaLynth" is the account's
// "corvalynth"; a link or a bind mount may also lead there.
bool isFolderInUse(const std::string& path);

namespace detail {
// Cuts an executable path before its last "/Contents/Mac".
std::string bundlePathFromExecutable(const std::string& executablePath);
// Reads the server URL override; `fallback` when the file cannot be read or
// is not a regular file, and also when it belongs to an account other than
// this one or root or is writable by group or others (`refused` is then set).
std::wstring readServerUrl(const std::string& serverFilePath, const std::wstring& fallback, bool* refused = nullptr);
// Rebuilds the record in place from the current environment. Tests only:
// each sandbox sets its own root.
void reloadPaths();
}  // namespace detail

}  // namespace corvalynth
