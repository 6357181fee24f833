#include "privileged/RootOwnedFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <boost/filesystem/path.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FolderWalk.h"
#include "foundation/files/InstallationOwner.h"
#include "foundation/files/Paths.h"
#include "foundation/files/RemoveTree.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "privileged/CommandScope.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

constexpr std::array<std::string_view, 2> kRootOwnedFolders{"banks", "dependencies"};
// The mode of root's folders that every account shares, "presets" and a
// plug-in's folder in it (sticky: no account may rename or remove another's
// entries).
constexpr mode_t kSharedFolderMode = 01777;
constexpr std::array<std::string_view, 3> kStagingSuffixes{".installing", ".replaced", ".removing"};

// The path relative to the data folder ("banks/x"), or empty when it lies
// elsewhere (or is the data folder itself): known by what it is, named as
// written or where the data folder leads (the privileged copy acts on paths
// with links resolved, and "/opt" may be root's link to "var/opt").
std::string insideDataFolder(const std::string& path) {
  return relativeToDataFolder(path).value_or(std::string());
}

// The elements of a path below the data folder's "presets" ("echolane",
// "Factory Presets", …; none for "presets" itself), or nothing when it lies
// elsewhere.
std::optional<std::vector<std::string>> elementsInSharedPresets(const std::string& path) {
  std::vector<std::string> elements = pathElements(insideDataFolder(path));
  if (elements.empty() || elements.front() != folders::kSharedPresets) return std::nullopt;
  elements.erase(elements.begin());
  return elements;
}

// A plug-in's factory presets, or what lies in them: "<id>/Factory Presets/…"
// below "presets".
bool isFactoryPresetsElements(const std::vector<std::string>& inPresets) {
  return inPresets.size() >= 2 && inPresets[1] == folders::kFactoryPresets;
}

// Root's shared folder as claimSharedFolder leaves it.
bool isRootsSharedFolder(const struct stat& info) {
  return S_ISDIR(info.st_mode) && isInstallationOwner(info.st_uid) && (info.st_mode & 07777) == kSharedFolderMode;
}

bool isRootOwnedFolderName(std::string_view name) {
  for (const std::string_view folder : kRootOwnedFolders) {
    if (name == folder) return true;
  }
  return false;
}

// ".Driftcell.core.installing" → "Driftcell.core".
bool isCoreBundleName(std::string_view name) {
  if (!name.empty() && name.front() == '.') {
    name.remove_prefix(1);
    for (const std::string_view suffix : kStagingSuffixes) {
      if (name.ends_with(suffix)) {
        name.remove_suffix(suffix.size());
        break;
      }
    }
  }
  return name.size() > 5 && name.ends_with(".core");
}

// Says that what stood at `shown` (its path in the data folder) went aside
// as `aside` beside it, when it did.
void logMovedAside(const std::string& shown, const std::string& aside) {
  if (aside.empty()) return;
  logWarning(L"Moved aside, unentered, \"" + utf8ToWide(shown) + L"\" of the data folder: it was not root's. It is "
             L"now \"" + utf8ToWide(aside) + L"\" beside it.");
}

// The entry of the data folder at `shown` (its path there), the entry
// `name` of the open folder `parent`, renamed aside in that folder.
void moveAside(int parent, const std::string& shown, const std::string& name, boost::system::error_code& error) {
  logMovedAside(shown, moveAsideUnentered(parent, name, parent, error));
}

// How often a folder of root's is put at its name again while another
// account keeps putting something there first.
constexpr int kClaimRounds = 8;

// Makes root's folder with `mode` at a name nobody can predict in `parent`
// and puts it at `name` (at `shown` in the data folder) in one step, in
// place of what stands there (`somethingThere`), which goes aside,
// unentered: no account can take the name in between. False, with no
// error, when something else stands there by now (look again).
bool putNewFolder(int parent, const std::string& shown, const std::string& name, mode_t mode, bool somethingThere,
                  boost::system::error_code& error) {
  std::string aside;
  const int failure = putNewEntry(parent, name, NewEntry::folder, mode, somethingThere, aside);
  logMovedAside(shown, aside);
  if (failure != 0 && failure != EEXIST && failure != ENOENT) error = systemError(failure);
  return failure == 0;
}

// Root's folder `name` of the open folder `parent` (at `shown` in the data
// folder) with `mode`: what stands there is kept when `keep` takes it (it
// may set `error`); anything else, or nothing, is replaced by a new folder
// of root's (putNewFolder).
template <typename Keep>
void claimFolder(int parent, const std::string& shown, const std::string& name, mode_t mode, Keep&& keep,
                 boost::system::error_code& error) {
  for (int round = 0; round < kClaimRounds; ++round) {
    struct stat info {};
    const bool found = ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && errno != ENOENT) {
      error = lastSystemError();
      return;
    }
    if ((found && keep(info)) || error || putNewFolder(parent, shown, name, mode, found, error) || error) return;
  }
  error = systemError(EEXIST);
}

// The folder that earlier versions let an account make, open to every
// account, or one of an account this process serves: it may become root's
// shared folder where it stands.
bool mayBeTakenOver(const struct stat& seen) {
  return S_ISDIR(seen.st_mode) && (isTrustedAccount(seen.st_uid) || (seen.st_mode & S_IWOTH) != 0);
}

// Makes the folder `name`, which mayBeTakenOver, root's and shared, with
// what it holds, where it stands. False when the name no longer leads to the
// folder `seen` (it goes aside then).
bool takeOver(int parent, const std::string& shown, const std::string& name, const struct stat& seen,
              boost::system::error_code& error) {
  const FileDescriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (!folder || ::fstat(folder.get(), &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
    return false;
  }
  // Root's own group too; in a sandbox its owner's folder keeps its group.
  const uid_t owner = installationOwner();
  const gid_t group = owner == 0 ? 0 : opened.st_gid;
  if ((opened.st_uid != owner || opened.st_gid != group) && ::fchown(folder.get(), owner, group) != 0) {
    error = lastSystemError();
    return true;
  }
  if ((opened.st_mode & 07777) != kSharedFolderMode && ::fchmod(folder.get(), kSharedFolderMode) != 0) {
    error = lastSystemError();
    return true;
  }
  struct stat there {};
  if (::fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || there.st_dev != opened.st_dev ||
      there.st_ino != opened.st_ino) {
    return false;  // renamed away meanwhile: what stands there now goes aside
  }
  if (opened.st_uid != owner) {
    logInfo(L"The folder \"" + utf8ToWide(shown) + L"\" of the data folder is root's now, with what it holds.");
  }
  return true;
}

// Root's folder `name` of the open folder `parent` (at `shown` in the data
// folder), shared by every account, opened: made when missing; one that may
// be taken over is; anything else goes aside unentered (another account's
// file, FIFO, link or private folder).
FileDescriptor claimSharedFolder(int parent, const std::string& shown, const std::string& name,
                                 boost::system::error_code& error) {
  const auto keep = [&](const struct stat& info) {
    return isRootsSharedFolder(info) || (mayBeTakenOver(info) && takeOver(parent, shown, name, info, error));
  };
  claimFolder(parent, shown, name, kSharedFolderMode, keep, error);
  if (error) return FileDescriptor();
  FileDescriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) error = lastSystemError();
  return folder;
}

// "presets" claimed as root's shared folder; before a command on a plug-in's
// factory presets (or in them, `inPresets`) the plug-in's folder in it too,
// and what another account put at the name of the factory presets goes
// aside unentered (the command then replaces or makes them, as root).
void claimSharedPresets(int dataFolder, const std::vector<std::string>& inPresets, boost::system::error_code& error) {
  const std::string presets = folders::kSharedPresets;
  const FileDescriptor presetsFolder = claimSharedFolder(dataFolder, presets, presets, error);
  if (error || !isFactoryPresetsElements(inPresets)) return;
  const std::string& plugin = inPresets.front();
  const std::string pluginShown = joinPath(presets, plugin);
  const FileDescriptor pluginFolder = claimSharedFolder(presetsFolder.get(), pluginShown, plugin, error);
  if (error) return;
  struct stat info {};
  if (::fstatat(pluginFolder.get(), folders::kFactoryPresets, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) error = lastSystemError();
    return;
  }
  if (!isTrustedEntry(pluginFolder.get(), folders::kFactoryPresets, info)) {
    moveAside(pluginFolder.get(), joinPath(pluginShown, folders::kFactoryPresets), folders::kFactoryPresets, error);
  }
}

}  // namespace

bool isRootOwnedPath(const std::string& path) {
  const std::string relative = insideDataFolder(path);
  if (relative.empty()) return false;
  const std::size_t slash = relative.find('/');
  const std::string first = relative.substr(0, slash);
  if (isRootOwnedFolderName(first)) return true;
  return slash == std::string::npos && isCoreBundleName(first);
}

bool isFactoryPresetsPath(const std::string& path) {
  const auto inPresets = elementsInSharedPresets(path);
  return inPresets && isFactoryPresetsElements(*inPresets);
}

bool isSharedFolderInPlace(const std::string& path) {
  const auto inPresets = elementsInSharedPresets(path);
  struct stat info {};
  return inPresets && inPresets->size() <= 1 && ::lstat(path.c_str(), &info) == 0 && isRootsSharedFolder(info);
}

bool areFactoryPresetsFoldersInPlace(const std::string& factoryPresets) {
  const std::string pluginFolder = boost::filesystem::path(factoryPresets).parent_path().string();
  return isSharedFolderInPlace(sharedPresetsFolder(paths())) && isSharedFolderInPlace(pluginFolder);
}

void claimRootOwnedFolderOf(const std::string& path, boost::system::error_code& error) {
  error.clear();
  if (!runsAsInstallationOwner()) return;
  const std::string relative = insideDataFolder(path);
  const std::string name = relative.substr(0, relative.find('/'));
  const auto inPresets = elementsInSharedPresets(path);
  if (!inPresets && !isRootOwnedFolderName(name)) return;
  const FileDescriptor dataFolder(
      ::open(paths().dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dataFolder) {
    error = lastSystemError();
    return;
  }
  if (inPresets) return claimSharedPresets(dataFolder.get(), *inPresets, error);
  const auto keep = [&](const struct stat& info) {
    if (!S_ISDIR(info.st_mode) || !isInstallationOwner(info.st_uid)) return false;
    // Root's folder that earlier builds opened to every account: closed again.
    if ((info.st_mode & (S_IWGRP | S_IWOTH | S_ISVTX)) != 0 &&
        ::fchmodat(dataFolder.get(), name.c_str(), 0755, AT_SYMLINK_NOFOLLOW) != 0) {
      error = lastSystemError();
    }
    return true;
  };
  claimFolder(dataFolder.get(), name, name, 0755, keep, error);
}

}  // namespace corvalynth
