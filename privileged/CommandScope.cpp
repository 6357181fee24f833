#include "privileged/CommandScope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "foundation/files/FileDescriptor.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/FolderTrust.h"
#include "foundation/files/FolderWalk.h"
#include "foundation/files/InstallationOwner.h"
#include "foundation/files/Paths.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "privileged/RootOwnedFolders.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace fs = boost::filesystem;

namespace {

// Why an entry with a second name is refused (hasOthersSecondName).
constexpr char kOthersSecondName[] = "a second name (a hard link), which another account may have made.";

struct ScopeState {
  std::mutex lock;
  bool limited = false;
  std::vector<std::string> folders;        // named by the starting process, acceptable
  std::vector<std::string> sourceFolders;  // named by the starting process
  std::vector<std::string> configured;     // every folder the configuration named so far
  std::function<std::vector<std::string>()> reader;
  std::function<std::vector<std::string>(const std::string&)> textReader;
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

// An absolute path without "." or ".." elements.
bool isPlainAbsolutePath(const std::string& path) {
  return !path.empty() && path.front() == '/' && !hasDotElements(path);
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

// Where one of the installer's folders leads (the system's, the hosts', the
// defaults, the homes, the named and configured ones), resolved once per
// process: every check compares a command's path, resolved afresh, with
// them. A link an account later puts in its own folders (its home, the
// folders it named) makes no more paths match than before: what a folder
// led to at the first look is what it stands for.
std::optional<std::string> resolvedOnce(const std::string& folder, LinkTrust trust) {
  static std::mutex lock;
  static std::map<std::tuple<std::string, LinkTrust, uid_t>, std::optional<std::string>> resolved;
  const auto key = std::make_tuple(withoutClosingSlashes(folder), trust,
                                   startingAccountIfSet().value_or(static_cast<uid_t>(-1)));
  std::lock_guard guard(lock);
  const auto known = resolved.find(key);
  if (known != resolved.end()) return known->second;
  boost::system::error_code error;
  return resolved[key] = resolvePath(std::get<0>(key), trust, error);
}

// The folder as its commands' locations are written: resolved, following
// links of trusted accounts only. Nothing when that fails.
std::optional<std::string> resolvedFolder(const std::string& folder) {
  return resolvedOnce(folder, LinkTrust::trustedOnly);
}

// An account's home folder from the password database, looked up once.
std::string homeOf(uid_t account) {
  static std::mutex lock;
  static std::map<uid_t, std::string> homes;
  std::lock_guard guard(lock);
  const auto known = homes.find(account);
  if (known != homes.end()) return known->second;
  return homes[account] = homeFolderOfAccount(account);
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
// The starting account's counts only while it is a real folder of that
// account: an account whose home is "/" or a system folder has none here.
std::string accountHome() {
  const auto account = startingAccountIfSet();
  if (!account || runsInSandbox()) return paths().homeFolder;
  const std::string home = homeOf(*account);
  struct stat info {};
  if (home.empty() || ::lstat(home.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != *account) {
    return {};
  }
  return home;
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

RefusedLink refusedLinkOf(const boost::system::error_code& error) {
  if (error == boost::system::errc::too_many_symbolic_link_levels) return RefusedLink::othersLink;
  if (error == boost::system::errc::too_many_links) return RefusedLink::secondName;
  return RefusedLink::none;
}

std::wstring refusedLinkOnTheWay(const std::string& path, RefusedLink refused) {
  if (refused == RefusedLink::secondName) {
    return L"Refusing to follow a symbolic link on the way to '" + utf8ToWide(path) + L"': it has " +
           utf8ToWide(kOthersSecondName);
  }
  return L"Refusing to follow a symbolic link of another account on the way to '" + utf8ToWide(path) + L"'.";
}

std::optional<std::string> commandLocation(const std::string& path, bool itself, RefusedLink* refused) {
  boost::system::error_code error;
  const std::optional<std::string> location = locationOf(path, itself, LinkTrust::trustedOnly, error);
  if (refused) *refused = location ? RefusedLink::none : refusedLinkOf(error);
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
  if (const auto account = startingAccountIfSet()) candidates.push_back(homeOf(*account));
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

// The system's own folders where hosts look for plug-ins, each both as it
// is and as placed in the sandbox.
std::vector<std::string> systemHostPluginFolders() {
  std::vector<std::string> folders;
  for (const char* parent : folders::kHostPluginFolderParents) {
    for (const char* name : folders::kHostPluginFolderNames) addSystemFolder(folders, joinPath(parent, name));
  }
  return folders;
}

// The folders hosts search for plug-ins: the system's, the parents of the
// default plug-in folders, and the users' own.
std::vector<std::string> hostPluginFolders() {
  std::vector<std::string> folders = systemHostPluginFolders();
  for (const PluginFolderDefault& entry : kPluginFolderDefaults) addSystemFolder(folders, containingFolder(entry.folder));
  for (const std::string& home : homeFolders()) {
    for (const char* folder : folders::kUserPluginFolders) folders.push_back(comparablePath(joinPath(home, folder)));
  }
  return folders;
}

// Whether the path is one of the folders: compared as written, and where it
// leads with every link followed (`location`: a link of whoever it is must
// not carry a command to one of them).
bool isOneOf(const std::string& path, const std::optional<std::string>& location,
             const std::vector<std::string>& folders) {
  if (std::find(folders.begin(), folders.end(), comparablePath(path)) != folders.end()) return true;
  return location && std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
           return resolvedOnce(folder, LinkTrust::anyLink) == location;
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
  boost::system::error_code error;
  return isOneOf(path, locationOf(path, itself, LinkTrust::anyLink, error), protectedFolders());
}

bool isAcceptableFolder(const std::string& folder) {
  return isPlainAbsolutePath(folder) &&
         !isOneOf(folder, resolvedOnce(folder, LinkTrust::anyLink), systemAndHomeFolders());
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

namespace {

// The data folder and the default plug-in folders.
std::vector<std::string> defaultFolders() {
  std::vector<std::string> folders{paths().dataFolder};
  for (const PluginFolderDefault& entry : kPluginFolderDefaults) folders.push_back(systemPath(entry.folder));
  return folders;
}

// Whether the location lies in the installer's folders for the use: the
// default, configured (acceptable ones) and named folders, the folders to
// read from, and the bundles the repair scan removes.
bool isInInstallersFolders(const std::string& location, ScopeUse use, const std::vector<std::string>& named,
                           const std::vector<std::string>& sources, const std::vector<std::string>& configured) {
  std::vector<std::string> managed = defaultFolders();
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

// The folders in which (and, when made, as which) a copy that serves an
// ordinary account may change anything: the data folder, the default
// plug-in folders and the hosts' plug-in folders.
std::vector<std::string> pluginFolders() {
  std::vector<std::string> folders = defaultFolders();
  const std::vector<std::string> hosts = systemHostPluginFolders();
  folders.insert(folders.end(), hosts.begin(), hosts.end());
  return folders;
}

// The folders below which such a copy may change anything: the account's
// home, "/media" and "/mnt".
std::vector<std::string> foldersBelowWhichPluginsMayLive() {
  std::vector<std::string> below;
  if (const std::string home = accountHome(); !home.empty()) below.push_back(home);
  for (const char* folder : folders::kMountFolders) addSystemFolder(below, folder);
  return below;
}

// Where a configured folder leads (commandLocation, the folder itself
// judged): nothing unless it is a plain absolute path.
std::optional<std::string> plainFolderLocation(const std::string& folder) {
  if (!isPlainAbsolutePath(folder)) return std::nullopt;
  return commandLocation(folder, true);
}

// Where a copy that serves an ordinary account makes, changes and removes
// anything, whatever folders it was told: in a plug-in folder (such a folder
// itself only made), or below the account's home, "/media" or "/mnt". With
// `orPlace` such a place itself counts too.
bool isWherePluginsLive(const std::string& location, ScopeUse use, bool orPlace = false) {
  return isAnyWithin(location, pluginFolders(), orPlace || use == ScopeUse::makeFolder) ||
         isAnyWithin(location, foldersBelowWhichPluginsMayLive(), orPlace);
}

// The outermost of the places above that holds the location (or is it),
// resolved.
std::optional<std::string> placeHolding(const std::string& location) {
  std::vector<std::string> places = pluginFolders();
  const std::vector<std::string> below = foldersBelowWhichPluginsMayLive();
  places.insert(places.end(), below.begin(), below.end());
  std::optional<std::string> outermost;
  for (const std::string& place : places) {
    const std::optional<std::string> resolved = resolvedFolder(place);
    if (resolved && isWithin(location, *resolved, true) && (!outermost || resolved->size() < outermost->size())) {
      outermost = resolved;
    }
  }
  return outermost;
}

// Besides root's code (isRootOwnedPath: "banks", "dependencies", the core
// and its staging names).
constexpr const char* kProgramsDataFolderEntries[] = {
    folders::kSharedPresets,
    "corvaLynth.conf",
    ".corvaLynth.conf.new",
    "Corvalynth Installer.app",
    "corvaLynth Installer.app",
    ".installer-staging",
    "installer.old",
};

}  // namespace

bool servesOrdinaryAccount() {
  return servedOrdinaryAccount(JudgedFor::thisProcess).has_value();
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
  if (!isInInstallersFolders(location, use, named, sources, configured)) return false;
  // Sources are judged by the folders to read from alone.
  return use == ScopeUse::read || !servesOrdinaryAccount() || isWherePluginsLive(location, use);
}

namespace {

// Whether the location (commandLocation) lies below the home of the
// ordinary account `served`, "/media" or "/mnt", and in none of the plug-in
// folders (the data folder, the default plug-in folders, the hosts'): a
// place where the copy changes only what is the account's, as the account
// (AccountIdentity). False without one.
bool isInPlacesOf(const std::string& location, const std::optional<uid_t>& served) {
  return served && !isAnyWithin(location, pluginFolders(), true) &&
         isAnyWithin(location, foldersBelowWhichPluginsMayLive(), false);
}

// For a copy that serves the ordinary account `served` (nothing: none):
// why it may not change the location (commandLocation; the places isInScope
// allows such a copy), nothing when it may. Every existing folder from the
// place where plug-ins live that holds the location down to it, and what
// exists at the location unless `theWayOnly`, must belong to root or that
// account (belongsToAnotherAccount), and none may have a second name that a
// third account could have given it (hasOthersSecondName: in a folder
// another account may write, or a file it may write;
// secondNameOfAnotherAccount). In the account's own places (isInPlacesOf)
// the deepest of them that exists must be the account's, and a changed entry
// must also lie in a folder of the account's. `shown` is the path as the
// command gave it. Always nothing without an account.
std::optional<std::wstring> refusalOnTheWayFor(const std::string& location, Changing changing,
                                               const std::optional<uid_t>& served, const std::string& shown) {
  if (!served) return std::nullopt;
  const std::optional<std::string> place = placeHolding(location);
  if (!place) return belongsToAnotherAccount(shown);
  std::vector<std::string> way{*place};
  for (const std::string& element : pathElements(location.substr(place->size()))) {
    way.push_back(joinPath(way.back(), element));
  }
  if (changing == Changing::theWayOnly && way.size() > 1) way.pop_back();
  std::vector<uid_t> owners;  // of the steps that exist, the outermost first
  for (const std::string& step : way) {
    struct stat info {};
    if (::lstat(step.c_str(), &info) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return belongsToAnotherAccount(shown);
      break;  // the rest is to be made
    }
    if (info.st_uid != 0 && info.st_uid != *served) return belongsToAnotherAccount(shown);
    // Only the entry itself can have one: the location is resolved, and the
    // folders on the way to it have one name each.
    if (hasOthersSecondName(step, info, {*served})) return secondNameOfAnotherAccount(shown);
    owners.push_back(info.st_uid);
  }
  if (!isInPlacesOf(location, served)) return std::nullopt;
  // There root's entries are not the account's to change: what is made
  // goes into a folder of the account's, and what is changed is the
  // account's, in a folder of the account's.
  if (owners.empty() || owners.back() != *served) return belongsToAnotherAccount(shown);
  const bool entryExists = owners.size() == way.size();
  if (changing != Changing::theEntry || !entryExists) return std::nullopt;
  if (owners.size() >= 2 && owners[owners.size() - 2] == *served) return std::nullopt;
  return belongsToAnotherAccount(shown);
}

}  // namespace

std::optional<uid_t> servedOrdinaryAccount(JudgedFor judgedFor) {
  const std::optional<uid_t> account =
      judgedFor == JudgedFor::thisProcess ? startingAccountIfSet() : std::optional<uid_t>(::geteuid());
  // In its own sandbox an account stands for root: its copy acts as root's does.
  if (!account || isInstallationOwner(*account)) return std::nullopt;
  return account;
}

std::wstring absolutePathRequired(const std::string& path) {
  return L"Absolute path required, got: '" + quotedPath(utf8ToWide(path)) + L"'. Please check installation folders.";
}

std::wstring notRootsAloneOnTheWay(const std::string& path, const std::string& entry) {
  // The walk refused the entry; why, the same judgement tells again for the
  // message alone (where the entry changed meanwhile, it tells what is there now).
  const std::string folderPath = containingFolder(entry);
  const FileDescriptor folder(::open(folderPath.empty() ? "/" : folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const FileDescriptor refused(::open(entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  const OthersAccess access = folder && refused && ::fstat(refused.get(), &info) == 0
                                  ? othersAccessIn(folder.get(), fs::path(entry).filename().string(), refused.get(),
                                                   info, {})
                                  : OthersAccess{};
  std::string why = "another account owns it or may change it.";
  if (access.way == OthersAccess::Way::secondName) {
    why = std::string("it has ") + kOthersSecondName;
  } else if (access.way == OthersAccess::Way::group) {
    why = groupMayChange(entry, access);
  } else if (access.way == OthersAccess::Way::owner && access.owner != startingAccountIfSet().value_or(::geteuid())) {
    // An owner without an account is nobody to run the installer as.
    if (const std::string owner = accountName(access.owner); !owner.empty()) {
      why += " Run the installer as '" + owner + "' to install there.";
    }
  }
  return L"Cannot change '" + utf8ToWide(path) + L"': '" + utf8ToWide(entry) + L"' on its way is not root's alone: " +
         utf8ToWide(why);
}

std::optional<std::wstring> judgeTarget(const TargetQuestion& question, CommandTarget& target) {
  const std::string& path = question.path;
  const std::string& shown = question.shown.empty() ? path : question.shown;
  if (path.empty() || path.front() != '/') return absolutePathRequired(shown);
  const bool root = runsAsInstallationOwner();
  const bool copy = question.judgedFor == JudgedFor::copyOfThisAccount || commandsAreLimited();
  const std::optional<uid_t> served = servedOrdinaryAccount(question.judgedFor);
  std::optional<std::string> location = withoutClosingSlashes(path);
  if (copy) {
    RefusedLink refused = RefusedLink::none;
    location = commandLocation(path, question.itself, &refused);
    if (refused != RefusedLink::none) return refusedLinkOnTheWay(shown, refused);
    // Before an install the folder is one the run names to the copy.
    const bool inScope = question.judgedFor == JudgedFor::copyOfThisAccount
                             ? isAcceptableFolder(path) && location &&
                                   (question.use == ScopeUse::read || isWherePluginsLive(*location, question.use))
                             : location && isInScope(*location, question.use);
    if (!inScope) return outsideInstallationFolders(shown, question.use);
  }
  const bool changes = question.use != ScopeUse::read;
  if (copy && changes) {
    const bool entryMayGo = question.othersMayGo && othersEntryOnlyStandsInTheWay(*location);
    if (auto refusal =
            refusalOnTheWayFor(*location, entryMayGo ? Changing::theWayOnly : question.changing, served, shown)) {
      return refusal;
    }
    const std::string entry = dataFolderEntryOf(*location);
    if (served && !entry.empty() && !isProgramsDataFolderEntry(entry)) {
      return L"Cannot change '" + utf8ToWide(shown) + L"': it is none of the program's own entries of the data "
             L"folder.";
    }
  }
  const bool asAccount = copy && changes && isInPlacesOf(*location, served);
  // Root (a copy for any account, outside the account's own places) goes
  // only through what root alone can change, judged again at each use.
  const bool rootsOnly = (root || question.judgedFor == JudgedFor::copyOfThisAccount) && !asAccount;
  target = {*location, rootsOnly ? LinksOnTheWay::rootsOnly : copy ? LinksOnTheWay::refuse : LinksOnTheWay::follow,
            asAccount};
  // A command makes this judgement itself when its walk opens the folders;
  // before an install the walk is looked at ahead, making nothing.
  if (rootsOnly && changes && question.judgedFor == JudgedFor::copyOfThisAccount) {
    const std::string walked = question.itself ? *location : containingFolder(*location);
    if (const std::optional<std::string> entry = entryNotRootsAloneOnTheWay(walked)) {
      return notRootsAloneOnTheWay(shown, *entry);
    }
  }
  return std::nullopt;
}

bool isWhereEveryApprovedCopyWrites(const std::string& path) {
  const std::optional<std::string> location = commandLocation(path, true);
  return !location || isAnyWithin(*location, pluginFolders(), true);
}

std::wstring outsideInstallationFolders(const std::string& path, ScopeUse use) {
  return (use == ScopeUse::read ? L"Cannot read '" : L"Cannot change '") + utf8ToWide(path) +
         L"': it lies outside the installation folders. Please check installation folders.";
}

std::wstring belongsToAnotherAccount(const std::string& path) {
  return L"Cannot change '" + utf8ToWide(path) + L"': it belongs to another account.";
}

std::wstring secondNameOfAnotherAccount(const std::string& path) {
  return L"Cannot change '" + utf8ToWide(path) + L"': it has " + utf8ToWide(kOthersSecondName);
}

void setConfigurationTextReader(std::function<std::vector<std::string>(const std::string& text)> reader) {
  ScopeState& state = scope();
  std::lock_guard lock(state.lock);
  state.textReader = std::move(reader);
}

std::optional<std::string> configuredFolderOutsideSharedPluginFolders(const std::string& text) {
  if (!servesOrdinaryAccount()) return std::nullopt;
  std::function<std::vector<std::string>(const std::string&)> reader;
  {
    ScopeState& state = scope();
    std::lock_guard lock(state.lock);
    reader = state.textReader;
  }
  if (!reader) throw std::logic_error("the configuration's folders cannot be read here");
  std::vector<std::string> folders;
  try {
    folders = reader(text);
  } catch (const std::exception&) {
    return std::nullopt;  // no configuration: no run takes folders from it
  }
  for (const std::string& folder : folders) {
    const std::optional<std::string> location = plainFolderLocation(folder);
    if (!location || !isAnyWithin(*location, pluginFolders(), true)) return folder;
  }
  return std::nullopt;
}

bool isProgramsDataFolderEntry(const std::string& name) {
  return std::any_of(std::begin(kProgramsDataFolderEntries), std::end(kProgramsDataFolderEntries),
                     [&](const char* entry) { return name == entry; }) ||
         (isPlainFileName(name) && isRootOwnedPath(joinPath(paths().dataFolder, name)));
}

bool isSetAsideDataFolderEntry(const std::string& name) {
  if (name == "installer.old") return true;
  return name.rfind('.', 0) == 0 && (endsWith(name, ".replaced") || endsWith(name, ".removing")) &&
         isProgramsDataFolderEntry(name);
}

std::optional<std::string> relativeToDataFolder(const std::string& path) {
  const std::string data = comparablePath(paths().dataFolder);
  const std::string written = comparablePath(path);
  for (const std::optional<std::string>& folder : {std::optional<std::string>(data), resolvedFolder(data)}) {
    if (!folder || !isWithin(written, *folder, true)) continue;
    return written.size() == folder->size() ? std::string() : written.substr(folder->size() + 1);
  }
  return std::nullopt;
}

std::string dataFolderEntryOf(const std::string& path) {
  const std::optional<std::string> relative = relativeToDataFolder(path);
  return relative ? relative->substr(0, relative->find('/')) : std::string();
}

bool othersEntryOnlyStandsInTheWay(const std::string& path) {
  const std::optional<std::string> relative = relativeToDataFolder(path);
  if (!relative) return false;
  const std::vector<std::string> elements = pathElements(*relative);
  return elements.size() == 1 || (elements.size() == 3 && elements[0] == folders::kSharedPresets &&
                                  elements[2] == folders::kFactoryPresets);
}

bool isDataFolder(const std::string& path) {
  const std::optional<std::string> relative = relativeToDataFolder(path);
  return relative && relative->empty();
}

bool isSharedData(const std::string& path) {
  return dataFolderEntryOf(path) == folders::kSharedPresets;
}

}  // namespace corvalynth
