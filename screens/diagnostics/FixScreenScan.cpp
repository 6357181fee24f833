// The repair scan: what FixScreen finds, kept for the whole process.

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/operations.hpp>
#include <exception>
#include <optional>
#include <set>
#include <string>

#include "foundation/files/BundleInfo.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "repository/Configuration.h"
#include "repository/Plugin.h"
#include "repository/PluginRepository.h"
#include "repository/PluginTask.h"
#include "screens/diagnostics/DiagnosticsSettings.h"
#include "screens/diagnostics/FixScreen.h"
#include "screens/diagnostics/MissingFiles.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth::ui {

namespace fs = boost::filesystem;

namespace {

// The old product: its bundles are named the prefix plus a format's
// extension; one with the product id, or at the first current version or
// later, is still supported.
const std::wstring kOldBundlePrefix = L"Tuttipak.";
const std::wstring kOldProductId = L"Tuttipak";
constexpr PackedVersion kFirstCurrentOldProductVersion = 0x2000D;  // 2.0.13

std::vector<fs::path> duplicates;
std::vector<fs::path> oldBundles;
bool scanned = false;
bool inconsistentPlugins = false;

fs::path folderPath(const std::string& utf8) {
  return normalizeFolder(fs::path(utf8));
}

bool isRealFolder(const fs::path& path) {
  boost::system::error_code error;
  return fs::symlink_status(path, error).type() == fs::directory_file;
}

// The plain sub-folders of a folder: real folders (links are not followed)
// that are not bundles. A folder that cannot be opened gives none; a failure
// while reading on throws.
void addPlainSubFolders(const fs::path& folder, std::set<fs::path>& into) {
  boost::system::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  for (const fs::directory_iterator end; it != end; ++it) {
    const fs::path entry = it->path();
    if (isRealFolder(entry) && !pathExists((entry / "Contents").string())) into.insert(normalizeFolder(entry));
  }
}

// The names in a folder, in lower case: the candidates are looked up in them
// instead of being asked for on disk one by one (lower case, so that a name
// a file system that ignores case would find is still checked on disk). An
// empty set when the folder is not there; nothing when it cannot be listed,
// and then every candidate is asked for on disk.
std::optional<std::set<std::string>> lowerCaseNames(const fs::path& folder) {
  std::set<std::string> names;
  boost::system::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) {
    if (error == boost::system::errc::no_such_file_or_directory || error == boost::system::errc::not_a_directory) {
      return names;
    }
    return std::nullopt;
  }
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return std::nullopt;
    names.insert(boost::algorithm::to_lower_copy(it->path().filename().string()));
  }
  if (error) return std::nullopt;
  return names;
}

bool isCurrentOldProductBundle(const fs::path& bundle) {
  const BundleInfo info = readBundleInfo(bundle.string());
  return info.productId == kOldProductId || info.version >= kFirstCurrentOldProductVersion;
}

bool scanFolders(const boost::shared_ptr<PluginRepository>& repository, const Configuration& configuration) {
  std::set<fs::path> configuredFolders{folderPath(paths().dataFolder)};
  std::vector<std::wstring> extensions;
  for (const PluginFormat& format : configuration.formats) {
    if (format.enabled) configuredFolders.insert(folderPath(format.folder));
    extensions.push_back(format.installedExtension);
  }

  // Where hosts find plug-ins besides the configured folders: every default
  // plug-in folder and the folder it lies in ("/usr/local/lib/vst3"), and the
  // user's own plug-in folders ("~/.vst3").
  std::set<fs::path> searchFolders;
  for (const PluginFolderDefault& entry : kPluginFolderDefaults) {
    const fs::path folder = folderPath(systemPath(entry.folder));
    searchFolders.insert(folder);
    searchFolders.insert(normalizeFolder(folder.parent_path()));
  }
  for (const char* folder : folders::kUserPluginFolders)
    searchFolders.insert(folderPath(joinPath(homeFolder(paths()), folder)));
  for (const PluginFormat& format : configuration.formats) {
    if (!format.enabled) continue;
    const fs::path folder = folderPath(format.folder);
    searchFolders.insert(folder);
    if (folder.has_parent_path()) searchFolders.insert(normalizeFolder(folder.parent_path()));
    addPlainSubFolders(folder, searchFolders);
  }

  bool found = false;
  for (const fs::path& folder : searchFolders) {
    for (const std::wstring& extension : extensions) {
      const fs::path bundle = folder / wideToUtf8(kOldBundlePrefix + extension);
      if (existsOnDisk(bundle.string()) && !isCurrentOldProductBundle(bundle)) {
        oldBundles.push_back(bundle);
        found = true;
      }
    }
    if (configuredFolders.count(folder) || !repository) continue;
    const std::optional<std::set<std::string>> names = lowerCaseNames(folder);
    if (names && names->empty()) continue;
    for (const boost::shared_ptr<Plugin>& plugin : repository->plugins()) {
      const std::string fileName = wideToUtf8(plugin->fileName());
      if (!isPlainFileName(fileName)) continue;
      for (const std::wstring& extension : extensions) {
        const std::string name = fileName + "." + wideToUtf8(extension);
        if (names && !names->count(boost::algorithm::to_lower_copy(name))) continue;
        const fs::path bundle = folder / name;
        if (isFolderBundle(bundle)) duplicates.push_back(bundle);
      }
    }
  }
  return found;
}

}  // namespace

bool FixScreen::scan(const boost::shared_ptr<PluginRepository>& repository,
                     const boost::shared_ptr<CommandClient>& commandClient,
                     const boost::shared_ptr<Configuration>& configuration,
                     const boost::shared_ptr<DataLoader>& dataLoader, bool force) {
  if (!force && scanned) return false;
  try {
    scanned = true;
    duplicates.clear();
    oldBundles.clear();
    const bool found = configuration ? scanFolders(repository, *configuration) : false;
    inconsistentPlugins = false;
    inconsistentPlugins = !findMissingFiles(repository, commandClient, dataLoader, true).plugins.empty();
    return found;
  } catch (const std::exception& exception) {
    logInfo(L"std::exception caught during fix screen scan: " + utf8ToWide(exception.what()));
  } catch (...) {
    logInfo(L"Unknown exception caught during fix screen scan.");
  }
  return false;
}

bool FixScreen::hasIssues() {
  return oldDataFolderExists() || isOsVersionUnsupported() || !duplicates.empty() || !oldBundles.empty() ||
         inconsistentPlugins;
}

bool FixScreen::oldDataFolderExists() {
  std::string folder = oldDataFolderPath();
  folder.pop_back();  // the closing "/": a file there counts too
  // Where the old name reaches a folder in use (the account's own on a home
  // that ignores case, the data folder with a home of "/", a link to either),
  // it is no old folder: it must never be offered for removal.
  return existsOnDisk(folder) && !isFolderInUse(folder);
}

const std::vector<fs::path>& FixScreen::duplicatePaths() {
  return duplicates;
}

const std::vector<fs::path>& FixScreen::oldBundlePaths() {
  return oldBundles;
}

bool FixScreen::inconsistent() {
  return inconsistentPlugins;
}

fs::path normalizeFolder(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  // A trailing separator comes out as a last element ".".
  while (normal.filename() == "." && normal.has_parent_path()) normal = normal.parent_path();
  return normal;
}

bool isFolderBundle(const fs::path& path) {
  return isRealFolder(path) && isRealFolder(path / "Contents");
}

namespace detail {
void resetRepairScan() {
  scanned = false;
  inconsistentPlugins = false;
  duplicates.clear();
  oldBundles.clear();
}
}  // namespace detail

}  // namespace corvalynth::ui
