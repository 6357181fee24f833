#include "privileged/FileCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/system/system_error.hpp>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "foundation/files/AccountIdentity.h"
#include "foundation/files/FileSystem.h"
#include "foundation/files/FolderWalk.h"
#include "foundation/files/InstallationOwner.h"
#include "foundation/files/Paths.h"
#include "foundation/files/Permissions.h"
#include "foundation/files/RemoveTree.h"
#include "foundation/files/SafeFiles.h"
#include "foundation/logging/Logging.h"
#include "foundation/logging/SystemError.h"
#include "foundation/process/MachineInstanceLock.h"
#include "privileged/CommandScope.h"
#include "privileged/RootOwnedFolders.h"
#include "privileged/UnpackedFolder.h"
#include "sdk/src/common/util/TextUtils.h"
#include "zip/InflatePool.h"
#include "zip/ZipEntries.h"
#include "zip/ZipExtraction.h"

namespace corvalynth {

namespace fs = boost::filesystem;

namespace {

using Executor = std::optional<CommandFailure> (*)(const Command&);

bool hasCode(const boost::system::error_code& error, std::errc code) {
  const boost::system::error_condition condition = error.default_error_condition();
  return condition.category() == boost::system::generic_category() && condition.value() == static_cast<int>(code);
}

// A failure that administrator rights would not mend.
CommandFailure failed(std::wstring message) { return CommandFailure{std::move(message), false}; }

// A failure of a system call: administrator rights may mend it when the
// error is one of `deniedCodes`.
CommandFailure failedWith(std::wstring message, const boost::system::error_code& error,
                          std::initializer_list<std::errc> deniedCodes) {
  const bool denied =
      std::any_of(deniedCodes.begin(), deniedCodes.end(), [&](std::errc code) { return hasCode(error, code); });
  return CommandFailure{std::move(message), denied};
}

std::string parentPath(const std::string& path) {
  return fs::path(path).parent_path().string();
}

// Completes a relative path against the current folder; a failure to read
// the current folder throws the file-system library's error.
std::string completePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  return joinPath(fs::current_path().string(), path);
}

std::optional<CommandFailure> checkAbsolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return std::nullopt;
  return failed(absolutePathRequired(path));
}

// Whether the path has a "." or ".." element: "/Library/Audio/../../x" has
// three elements but lies directly in the root.
bool hasDotElement(const std::string& path) {
  for (const std::wstring& element : split(pathToWide(path), L'/')) {
    if (element == L"." || element == L"..") return true;
  }
  return false;
}

// Which paths two elements below the root a command may touch.
enum class RootDepth { threeElements, orDefaultFolder };

// The program's own default folders (the data folder, the plug-in formats'
// folders), as placed on this machine. The data folder "/opt/corvalynth" is
// only two elements deep.
bool isDefaultFolder(const std::string& path) {
  std::vector<std::string> folders{paths().dataFolder, previousDataFolderPath()};
  for (const PluginFolderDefault& entry : kPluginFolderDefaults) folders.push_back(systemPath(entry.folder));
  const std::string wanted = comparablePath(path);
  return std::any_of(folders.begin(), folders.end(),
                     [&](const std::string& folder) { return comparablePath(folder) == wanted; });
}

// The path must lie at least three elements below the root, counted without
// closing or doubled "/" (with administrator rights "/usr/bin/" must not reach
// a top-level system folder); with `orDefaultFolder` a default folder of the
// program two elements deep passes too. "." and ".." elements are refused
// before counting.
std::optional<CommandFailure> checkRootDepth(const std::string& path, const wchar_t* rootMessage, RootDepth depth) {
  if (hasDotElement(path)) return failed(rootMessage);
  const unsigned elements = countPathElements(path);
  if (elements >= 3) return std::nullopt;
  if (elements == 2 && depth == RootDepth::orDefaultFolder && isDefaultFolder(path)) return std::nullopt;
  return failed(rootMessage);
}

// No command removes, moves, replaces or opens up a protected folder
// (isProtectedFolder), written as it is or reached through links. With
// `itself` a link at the path's end counts as the folder it leads to (a
// command that follows it).
std::optional<CommandFailure> checkNotProtected(const std::string& path, bool itself) {
  if (!isProtectedFolder(path, itself)) return std::nullopt;
  return failed(L"Cannot change the system folder '" + pathToWide(path) + L"'. Please check installation folders.");
}

// Where a command acts (judgeTarget): the path as its checks judged it, how
// the folders on the way to it are walked, and with whose identity.
struct Location : CommandTarget {
  std::string folder() const { return parentPath(path); }
  std::string name() const { return fs::path(path).filename().string(); }
};

std::optional<CommandFailure> failedOutside(const std::string& path, ScopeUse use) {
  return failed(outsideInstallationFolders(path, use));
}

// What a command may do with an entry of another account at its path, in a
// copy that serves an ordinary account.
enum class OthersEntry {
  refused,
  // Directly in the data folder, at one of the program's names, it only
  // stands in the program's way: it may go (delete sets a folder aside
  // unentered; a move takes it whole to a name nothing is started from).
  mayGo,
};

// Where a command may act on its path, and how (judgeTarget: the privileged
// copy's folders and accounts, and root's way through what root alone can
// change). `others` tells what may become of another account's entry at
// the path. `location` is where the command then acts.
std::optional<CommandFailure> checkInScope(const std::string& path, bool itself, ScopeUse use, Changing changing,
                                           Location& location, OthersEntry others = OthersEntry::refused) {
  TargetQuestion question;
  question.path = path;
  question.itself = itself;
  question.use = use;
  question.changing = changing;
  question.othersMayGo = others == OthersEntry::mayGo;
  if (std::optional<std::wstring> refusal = judgeTarget(question, location)) return failed(std::move(*refusal));
  return std::nullopt;
}

// The failure of a walk of root's to the folders of `path` that met an
// entry root alone cannot change (`entry`, as the walk reported it).
std::optional<CommandFailure> refusedOnTheWay(const std::string& path, const boost::system::error_code& error,
                                              const std::string& entry) {
  if (!isNotRootsAlone(error)) return std::nullopt;
  return failed(notRootsAloneOnTheWay(path, entry));
}

// In the privileged copy, what was opened to be read must lie inside the
// folders it may read from, where it was found.
std::optional<CommandFailure> checkOpenedInScope(int fd, const std::string& path, ScopeUse use) {
  if (!commandsAreLimited()) return std::nullopt;
  const std::string found = pathOfDescriptor(fd);
  if (!found.empty() && found.front() == '/' && isInScope(found, use)) return std::nullopt;
  return failedOutside(path, use);
}

// Whether an error is a refusal to read (what administrator rights would
// mend for this account's own process, and never for the privileged copy,
// which reads with the account's rights).
bool isReadRefusal(const boost::system::error_code& error) {
  return hasCode(error, std::errc::permission_denied) || hasCode(error, std::errc::operation_not_permitted);
}

CommandFailure cannotRead(const std::string& path, const boost::system::error_code& error) {
  return failed(L"Cannot read '" + pathToWide(path) + L"': " + systemErrorText(error));
}

// No command follows a symbolic link that another account planted in a
// folder others may write to. With `itself` the path's last element is
// checked too; otherwise only the folders on the way to it (a command that
// acts on a link there never follows it).
// Root's own runs walk to every target only through what root alone can
// change (LinksOnTheWay::rootsOnly), which refuses every link but root's:
// `walkedAsRoot` leaves a target of theirs to that walk.
std::optional<CommandFailure> checkNoForeignLinks(const std::string& path, bool itself, bool walkedAsRoot = false) {
  if (walkedAsRoot && runsAsInstallationOwner() && !commandsAreLimited()) return std::nullopt;
  std::string checked = withoutClosingSlashes(path);
  if (!itself) checked = parentPath(checked);
  boost::system::error_code error;
  if (checkLinksOnPath(checked, error)) return std::nullopt;
  const RefusedLink refused = refusedLinkOf(error);
  return failed(refusedLinkOnTheWay(path, refused == RefusedLink::none ? RefusedLink::othersLink : refused));
}

// The absolute-path guard, then the root guard, on one path.
std::optional<CommandFailure> checkGuards(const std::string& path, const wchar_t* rootMessage,
                                          RootDepth depth = RootDepth::threeElements) {
  if (auto failure = checkAbsolute(path)) return failure;
  return checkRootDepth(path, rootMessage, depth);
}

std::optional<CommandFailure> checkWordCount(const Command& command, std::size_t count, const wchar_t* brokenMessage) {
  if (command.size() == count) return std::nullopt;
  return failed(brokenMessage + formatWordList(command));
}

// The folders the commands make: exactly 0755 whatever the umask, so that
// no account but their owner writes to them and every account's host reads
// them (create opens only the data folder and its shared presets further).
constexpr FolderMaking kMadeFolder{0755, true};

std::optional<CommandFailure> executeCreate(const Command& command) {
  if (auto failure = checkWordCount(command, 2, L"Broken create command received: ")) return failure;
  boost::system::error_code error;
  std::string folder = command[1];
  if (folder.empty() || folder.front() != '/') {
    const fs::path current = fs::current_path(error);
    if (!error) folder = joinPath(current.string(), folder);
  }
  if (error) {
    return failedWith(L"fs::absolute failed on path: '" + pathToWide(command[1]) + L"'", error,
                      {std::errc::operation_not_permitted, std::errc::permission_denied});
  }
  if (auto failure = checkGuards(folder, L"Cannot create folder in root. Please check installation folders.",
                                 RootDepth::orDefaultFolder)) {
    return failure;
  }
  if (auto failure = checkNotProtected(folder, true)) return failure;
  if (auto failure = checkNoForeignLinks(folder, true, true)) return failure;
  Location location;
  if (auto failure = checkInScope(folder, true, ScopeUse::makeFolder, Changing::madeOrFilled, location)) {
    return failure;
  }

  const std::wstring shownPath = pathToWide(parentPath(folder));
  const AccountIdentity identity(location.asAccount);
  // Something other than a folder in its place is no success (EEXIST).
  std::string refusedAt;
  const FileDescriptor made(makeFolderPath(location.path, location.links, kMadeFolder, error, &refusedAt));
  if (auto failure = refusedOnTheWay(folder, error, refusedAt)) return failure;
  if (!made) {
    return failedWith(L"Could not create directory '" + shownPath + L"': " + systemErrorText(error), error,
                      {std::errc::permission_denied});
  }
  if (isDataFolder(location.path) || isSharedData(location.path)) {
    const FileDescriptor opened(::openat(made.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened) {
      tryRelaxPermissions(opened.get(), error);
    } else {
      error = lastSystemError();
    }
    if (error) {
      return failedWith(L"Could not set permissions on '" + shownPath + L"': " + systemErrorText(error), error,
                        {std::errc::permission_denied, std::errc::operation_not_permitted});
    }
  }
  // Root's lock file of the installer's single instance comes with the data folder.
  if (withoutClosingSlashes(folder) == withoutClosingSlashes(paths().dataFolder)) claimMachineInstanceLockFile();
  return std::nullopt;
}

// The configuration's file in the data folder, which the configuration reads.
constexpr char kConfigurationFileName[] = "corvaLynth.conf";

// The configuration's name, or that of the draft staged beside it.
bool isConfigurationName(const std::string& name) {
  return name == kConfigurationFileName || name == "." + std::string(kConfigurationFileName) + ".new";
}

// Whether `location` is the configuration or its draft, in the data folder.
bool isConfigurationAt(const std::string& location) {
  return isDataFolder(parentPath(location)) && isConfigurationName(fs::path(location).filename().string());
}

// What "copy", "merge" and "move" work on: the completed paths, where they
// were judged to lie, what the source may be when another account's, and the
// target's folder, open.
struct Transfer {
  std::string source;
  std::string target;
  Location from;
  Location to;
  OthersEntry othersAtSource = OthersEntry::refused;
  FileDescriptor targetFolder;
};

// Whether `path` is one of the names directly in the data folder where the
// program sets aside what it replaces or removes.
bool isSetAsideInDataFolder(const std::string& path) {
  const fs::path written(withoutClosingSlashes(path));
  return isDataFolder(written.parent_path().string()) && isSetAsideDataFolderEntry(written.filename().string());
}

// A copy that serves an ordinary account moves only within one folder,
// judged where both paths lead: the program itself only ever renames so, and
// a move from elsewhere would put the account's own entries, with all they
// hold, into root's folders.
std::optional<CommandFailure> checkStaysInFolder(const Transfer& transfer) {
  if (!servesOrdinaryAccount() || comparablePath(transfer.from.folder()) == comparablePath(transfer.to.folder())) {
    return std::nullopt;
  }
  return failed(L"Cannot move '" + pathToWide(transfer.source) + L"' to '" + pathToWide(transfer.target) +
                L"': a move stays within its folder.");
}

// The common part of "copy", "merge" and "move": word count, completed and
// guarded paths, and the target's parent folder made.
// With `bothEnds` (a move) neither end may be a protected folder, and the
// source is changed as well as read. `targetUse` is how the privileged copy
// uses the target.
std::optional<CommandFailure> prepareTransfer(const Command& command, const wchar_t* brokenMessage,
                                              const wchar_t* rootMessage, RootDepth targetDepth, bool bothEnds,
                                              ScopeUse targetUse, Transfer& transfer) {
  if (auto failure = checkWordCount(command, 3, brokenMessage)) return failure;
  const std::string& source = transfer.source = completePath(command[1]);
  const std::string& target = transfer.target = completePath(command[2]);
  if (auto failure = checkAbsolute(source)) return failure;
  if (auto failure = checkGuards(target, rootMessage, targetDepth)) return failure;
  if (bothEnds) {
    if (auto failure = checkNotProtected(source, false)) return failure;
    if (auto failure = checkNotProtected(target, false)) return failure;
  }
  // A move's source is walked to as its target is; a copy's is read as named.
  if (auto failure = checkNoForeignLinks(source, false, bothEnds)) return failure;
  if (auto failure = checkNoForeignLinks(target, false, true)) return failure;
  // Another account's entry in the data folder is moved only out of the way.
  transfer.othersAtSource = isSetAsideInDataFolder(target) ? OthersEntry::mayGo : OthersEntry::refused;
  // A move renames both entries; a copy or merge makes its target or fills it.
  const Changing changing = bothEnds ? Changing::theEntry : Changing::madeOrFilled;
  if (auto failure = checkInScope(source, false, bothEnds ? ScopeUse::change : ScopeUse::read, changing,
                                  transfer.from, transfer.othersAtSource)) {
    return failure;
  }
  // What another account put at the program's name that a move or the
  // configuration's copy puts something at only stands in its way: it goes
  // aside, unentered (renameSettingAsideForeignEntry); so does what it put
  // where a copy (not a merge, which fills what is there) is made aside
  // (isCopiedAside).
  const bool copy = !bothEnds && targetUse == ScopeUse::change;
  const OthersEntry othersAtTarget =
      bothEnds || isConfigurationName(fs::path(withoutClosingSlashes(target)).filename().string()) ||
              (copy && othersEntryOnlyStandsInTheWay(target))
          ? OthersEntry::mayGo
          : OthersEntry::refused;
  if (auto failure = checkInScope(target, false, targetUse, changing, transfer.to, othersAtTarget)) return failure;
  if (bothEnds) {
    if (auto failure = checkStaysInFolder(transfer)) return failure;
  }

  boost::system::error_code error;
  const AccountIdentity identity(transfer.to.asAccount);
  std::string refusedAt;
  transfer.targetFolder.reset(makeFolderPath(transfer.to.folder(), transfer.to.links, kMadeFolder, error, &refusedAt));
  if (auto failure = refusedOnTheWay(target, error, refusedAt)) return failure;
  if (!transfer.targetFolder) {
    return failedWith(L"Could not create directory '" + pathToWide(parentPath(target)) + L"': " +
                          systemErrorText(error),
                      error, {std::errc::permission_denied});
  }
  return std::nullopt;
}

// The text of a configuration (or its draft) read from the open `source`,
// whose status `info` gets: a regular file of at most
// kMaxConfigurationFileSize bytes, or `error` says why not (EISDIR, EINVAL,
// EFBIG).
std::string readConfigurationText(int source, struct stat& info, boost::system::error_code& error) {
  error.clear();
  if (::fstat(source, &info) != 0) {
    error = lastSystemError();
    return {};
  }
  if (!S_ISREG(info.st_mode)) {
    error = systemError(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    return {};
  }
  std::string text = readUpTo(source, folders::kMaxConfigurationFileSize + 1);
  if (text.size() > folders::kMaxConfigurationFileSize) error = systemError(EFBIG);
  return text;
}

// A copy that serves an ordinary account puts no configuration (nor a draft
// of one) in place that names a folder outside the plug-in folders every
// account shares: root's own runs take the folders of the configuration,
// root's file, as root's choice. `text` is what goes to `target`.
std::optional<CommandFailure> checkConfiguredFolders(const std::string& text, const std::string& target) {
  const std::optional<std::string> folder = configuredFolderOutsideSharedPluginFolders(text);
  if (!folder) return std::nullopt;
  return failed(L"Cannot change '" + pathToWide(target) + L"': the configuration would name the plug-in folder '" +
                pathToWide(*folder) +
                L"', which is none of the plug-in folders every account shares. Please check installation folders.");
}

// A configuration (or draft) that a copy or merge makes at `target` from
// the open source `source`: its text, read once, is judged, and only a text
// that passes is put in place through a new file renamed to its name
// (what another account put there goes aside), so that no run ever finds
// one not yet judged, wherever the copy ends. `error` tells why it could
// not be read or written.
std::optional<CommandFailure> putJudgedConfiguration(int source, const std::string& target, mode_t withoutModeBits,
                                                     boost::system::error_code& error) {
  struct stat info {};
  const std::string text = readConfigurationText(source, info, error);
  if (error) return std::nullopt;
  if (auto failure = checkConfiguredFolders(text, target)) return failure;
  writeFileReplacing(target, text, info.st_mode & 0777 & ~withoutModeBits, error);
  return std::nullopt;
}

// What "copy" and "merge" do with the entry that goes to `target`, where
// `existing` stands (nullptr: nothing). A copy that serves an ordinary
// account puts nothing at the top of the data folder but the program's own
// entries, and never goes into another account's folder: a merge leaves
// both out and says so, a copy refuses to enter the folder. What root
// writes outside the shared data no other account may change.
CopiedEntry planCopiedEntry(const std::string& target, const struct stat* existing, bool merge) {
  if (servesOrdinaryAccount()) {
    const std::string entry = dataFolderEntryOf(target);
    if (!entry.empty() && !isProgramsDataFolderEntry(entry)) {
      logWarning(L"Leaving out '" + pathToWide(target) + L"': it is none of the program's own entries of the data "
                 L"folder.");
      return {CopiedEntry::skip};
    }
  }
  // Root writes into no folder that another account could change under it.
  if ((servesOrdinaryAccount() || runsAsInstallationOwner()) && existing && S_ISDIR(existing->st_mode) &&
      !isTrustedAccount(existing->st_uid)) {
    if (!merge) return {CopiedEntry::refuse};
    logWarning(L"Leaving out '" + pathToWide(target) + L"': it belongs to another account.");
    return {CopiedEntry::skip};
  }
  const bool keepsItsMode = !runsAsInstallationOwner() || isSharedData(target);
  return {CopiedEntry::copy, keepsItsMode ? mode_t{0} : mode_t{S_IWGRP | S_IWOTH}};
}

// Whether a copy to `location` (not the configuration, which is put in
// place judged) is made whole at a name nobody can predict and then takes
// its name, where another account's entry only stands in the program's way
// (othersEntryOnlyStandsInTheWay): unless a folder of root's or of a trusted
// account stands there (`existing`, the entry `name` of the open folder
// `folder`), which it fills as a copy does.
bool isCopiedAside(const std::string& location, int folder, const std::string& name, const struct stat* existing) {
  return othersEntryOnlyStandsInTheWay(location) && !isConfigurationAt(location) &&
         !(existing && isTrustedEntry(folder, name, *existing));
}

// Puts the entry `made` that a copy made whole in `folder` at the name of
// `target`, in one step in place of what another account put there (which
// goes aside, unentered); removes it when that fails (`error` says why).
void putCopyInPlace(int folder, const std::string& made, const Location& target, boost::system::error_code& error) {
  struct stat info {};
  if (::fstatat(folder, made.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;  // nothing was copied
  if (const int failure = renameSettingAsideForeignEntry(folder, made, folder, target.name(), target.folder())) {
    error = systemError(failure);
    removeUnfinished(folder, made, target.path);
  }
}

std::optional<CommandFailure> copyOrMerge(const Command& command, bool merge) {
  Transfer transfer;
  if (auto failure =
          prepareTransfer(command, merge ? L"Broken merge command received: " : L"Broken copy command received: ",
                          merge ? L"Cannot merge files to root. Please check installation folders."
                                : L"Cannot copy files to root. Please check installation folders.",
                          merge ? RootDepth::orDefaultFolder : RootDepth::threeElements, false,
                          merge ? ScopeUse::makeFolder : ScopeUse::change, transfer)) {
    return failure;
  }
  const auto copyFailure = [&](const boost::system::error_code& error) {
    return failedWith((merge ? L"Could not merge '" : L"Could not copy '") + pathToWide(transfer.source) +
                          L"' to '" + pathToWide(transfer.target) + L"': " + systemErrorText(error),
                      error, {std::errc::permission_denied});
  };
  // Read with the account's rights, never through a link at either end:
  // with administrator rights that would read or write wherever whoever
  // placed the link wanted.
  boost::system::error_code error;
  const FileDescriptor source(openAsAccount(AT_FDCWD, transfer.source, kReadFlags, error));
  if (!source) {
    if (readsForAnotherAccount() && isReadRefusal(error)) return cannotRead(transfer.source, error);
    return copyFailure(error);
  }
  if (auto failure = checkOpenedInScope(source.get(), transfer.source, ScopeUse::read)) return failure;
  const int targetFolder = transfer.targetFolder.get();
  if (!transfer.to.asAccount) removeStaleTemporaryFiles(targetFolder, transfer.to.folder());
  const std::string name = transfer.to.name();
  struct stat info {};
  const bool found = ::fstatat(targetFolder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  const bool aside = !merge && isCopiedAside(transfer.to.path, targetFolder, name, found ? &info : nullptr);
  if (found && !aside && S_ISLNK(info.st_mode) && !isConfigurationAt(transfer.to.path)) {
    return copyFailure(systemError(ELOOP));
  }
  // The entry the copy makes: at its name, or at a name nobody can predict
  // that it takes once whole.
  const std::string made = aside ? newTemporaryName() : name;
  CopyOptions options{merge};
  // The configuration (or its draft) that the copy would make or replace is
  // left out, then put in place judged; a merge keeps one of root's or this
  // account's that is there.
  struct Configuration {
    std::string relative;
    std::string target;
    mode_t withoutModeBits;
  };
  std::vector<Configuration> configurations;
  options.entryPlan = [&](const std::string& relative, const struct stat* existing) {
    const std::string target = relative.empty() ? transfer.to.path : joinPath(transfer.to.path, relative);
    if (!isConfigurationAt(target)) return planCopiedEntry(target, existing, merge);
    if (existing && merge && isTrustedEntry(target, *existing)) return CopiedEntry{CopiedEntry::skip};
    const CopiedEntry plan = planCopiedEntry(target, nullptr, merge);
    if (plan.choice == CopiedEntry::copy) configurations.push_back({relative, target, plan.withoutModeBits});
    return CopiedEntry{CopiedEntry::skip};
  };
  // A copy serving an ordinary account makes root's links only within what it copies.
  if (servesOrdinaryAccount()) options.linkAllowed = linkStaysInside;
  std::optional<std::string> unreadable;
  {
    const AccountIdentity identity(transfer.to.asAccount);
    copyOpenSource(source.get(), targetFolder, made, options, error, &unreadable);
    if (aside && !error) putCopyInPlace(targetFolder, made, transfer.to, error);
  }
  for (const Configuration& configuration : configurations) {
    boost::system::error_code putError;
    FileDescriptor opened;
    if (!configuration.relative.empty()) {
      opened.reset(openAsAccount(source.get(), configuration.relative, kReadFlags, putError));
      if (!opened && readsForAnotherAccount() && isReadRefusal(putError)) {
        return cannotRead(joinPath(transfer.source, configuration.relative), putError);
      }
    }
    const int from = configuration.relative.empty() ? source.get() : opened.get();
    if (from >= 0) {
      if (auto failure = putJudgedConfiguration(from, configuration.target, configuration.withoutModeBits, putError)) {
        return failure;
      }
    }
    if (putError && !error) error = putError;
  }
  if (error && unreadable && readsForAnotherAccount()) {
    return cannotRead(unreadable->empty() ? transfer.source : joinPath(transfer.source, *unreadable), error);
  }
  if (error) return copyFailure(error);
  return std::nullopt;
}

std::optional<CommandFailure> executeCopy(const Command& command) { return copyOrMerge(command, false); }

std::optional<CommandFailure> executeMerge(const Command& command) { return copyOrMerge(command, true); }

// Whether a move to the entry `name` sets what it moves aside, where nothing
// is started from: the former copy "installer.old", or the hidden
// ".<name>.replaced" and ".<name>.removing" names of a swap or a removal.
bool isAsideName(const std::string& name) {
  return name == "installer.old" ||
         (name.size() > 1 && name.front() == '.' && (name.ends_with(".replaced") || name.ends_with(".removing")));
}

std::optional<CommandFailure> executeMove(const Command& command) {
  Transfer transfer;
  if (auto failure =
          prepareTransfer(command, L"Broken move command received: ",
                          L"Cannot move files to root. Please check installation folders.", RootDepth::threeElements,
                          true, ScopeUse::change, transfer)) {
    return failure;
  }
  const auto moveFailure = [&](const boost::system::error_code& error) {
    return failedWith(L"Could not move '" + pathToWide(transfer.source) + L"' to '" + pathToWide(transfer.target) +
                          L"': " + systemErrorText(error),
                      error, {std::errc::permission_denied});
  };
  // Only what the account may read is moved: the source is opened with its
  // rights (a link as the link). An entry at one of the program's names in
  // the data folder that goes aside may be another account's: it is only
  // renamed, never read or entered, so root takes it as it stands, whatever
  // it is. Either way it is the very entry renamed, in the folder where it
  // was judged to lie.
  const bool onlyRenamed = transfer.othersAtSource == OthersEntry::mayGo && isDataFolder(transfer.from.folder());
  const auto replacedWhileChecked = [&] {
    return failed(L"Could not move '" + pathToWide(transfer.source) + L"' to '" + pathToWide(transfer.target) +
                  L"': it was replaced while it was checked.");
  };
  boost::system::error_code error;
  FileDescriptor source;
  bool openedAsLink = false;
  if (onlyRenamed) {
    source.reset(::open(transfer.from.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!source) error = lastSystemError();
  } else {
    source.reset(openAsAccount(AT_FDCWD, transfer.source, kReadFlags, error));
    if (!source && error == boost::system::errc::too_many_symbolic_link_levels) {
      source.reset(openAsAccount(AT_FDCWD, transfer.source, O_PATH | O_NOFOLLOW | O_CLOEXEC, error));
      openedAsLink = true;
    }
  }
  if (!source) {
    if (readsForAnotherAccount() && isReadRefusal(error)) return cannotRead(transfer.source, error);
    return moveFailure(error);
  }
  struct stat opened {};
  if (::fstat(source.get(), &opened) != 0) return moveFailure(lastSystemError());
  // Opened so, it was a link a moment before: what stands there now (a file
  // it cannot be read from, nor the account's rights judged by) came since.
  if (openedAsLink && !S_ISLNK(opened.st_mode)) return replacedWhileChecked();
  // A move puts in place only what is root's or a trusted account's (the
  // folder an unzip made, a bundle set aside): never what another account
  // put at the source's name, nor a second name of root's file that it could
  // have made (judged below, in the folder the rename goes from), which go
  // only aside.
  const bool onlyTrusted = !onlyRenamed && !isAsideName(transfer.to.name());
  if (onlyTrusted && !isTrustedAccount(opened.st_uid)) return failed(belongsToAnotherAccount(transfer.source));
  if (!onlyRenamed && !S_ISREG(opened.st_mode) && !S_ISDIR(opened.st_mode) && !S_ISLNK(opened.st_mode)) {
    return moveFailure(systemError(ENOTSUP));
  }
  // A configuration that a copy serving an ordinary account puts in place is
  // judged as it is read from the very file renamed.
  if (S_ISREG(opened.st_mode) && servesOrdinaryAccount() && isConfigurationAt(transfer.to.path)) {
    struct stat read {};
    const std::string text = readConfigurationText(source.get(), read, error);
    if (error) return failed(L"Cannot change '" + pathToWide(transfer.to.path) + L"': " + systemErrorText(error));
    if (auto failure = checkConfiguredFolders(text, transfer.to.path)) return failure;
  }
  const AccountIdentity identity(transfer.from.asAccount);
  // A rename within one folder goes through the folder the target's walk
  // opened for this command; another source folder is walked to as well.
  const bool sameFolder = transfer.from.folder() == transfer.to.folder() &&
                          transfer.from.links == transfer.to.links && transfer.from.asAccount == transfer.to.asAccount;
  FileDescriptor sourceFolder;
  if (!sameFolder) {
    std::string refusedAt;
    sourceFolder.reset(openFolderPath(transfer.from.folder(), transfer.from.links, error, &refusedAt));
    if (auto failure = refusedOnTheWay(transfer.source, error, refusedAt)) return failure;
    if (!sourceFolder) return moveFailure(error);
  }
  const int folder = sameFolder ? transfer.targetFolder.get() : sourceFolder.get();
  const std::string name = transfer.from.name();
  struct stat there {};
  if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    return moveFailure(lastSystemError());
  }
  if (there.st_dev != opened.st_dev || there.st_ino != opened.st_ino) return replacedWhileChecked();
  if (onlyTrusted && !isTrustedEntry(folder, name, opened)) {
    return failed(secondNameOfAnotherAccount(transfer.source));
  }
  // What another account put at the target goes aside first (the target
  // lies at one of the program's names of the data folder, or in a folder
  // of root's or the account's).
  if (const int failure = renameSettingAsideForeignEntry(folder, name, transfer.targetFolder.get(),
                                                         transfer.to.name(), transfer.to.folder())) {
    return moveFailure(systemError(failure));
  }
  return std::nullopt;
}

// Presets in the data folder are data shared by every account; everything
// else unpacked here (bundles, dependencies, the core) is code.
UnpackedAccess unpackedAccessFor(const std::string& target) {
  return isSharedData(target) ? UnpackedAccess::sharedData : UnpackedAccess::code;
}

// A plug-in's factory presets ("presets/<id>/Factory Presets"), which an
// unzip replaces whole.
bool isFactoryPresetsFolder(const std::string& location) {
  return isFactoryPresetsPath(location) && othersEntryOnlyStandsInTheWay(location);
}

// Unpacks the open package `zip` into the folder at `location`: into the
// folder of root's or of a trusted account (isTrustedEntry) that stands
// there, as the walk to it judges it; else, where nothing stands there or
// `others` lets another account's entry go out of the way, into a new
// folder of this process's that takes the name once whole
// (unzipIntoNewFolder), judged by the walk's rules. The factory presets are
// always unpacked into a new folder, which takes the installed one's place
// once whole: a package that cannot be read leaves them as they are.
// Whether any entry lay under the prefix: where none does, nothing is put
// there. Failures throw as unzipOpenFile does.
bool unzipIntoTarget(int zip, const std::string& zipPath, const std::wstring& prefix, const Location& location,
                     OthersEntry others) {
  const UnpackedAccess access = unpackedAccessFor(location.path);
  const bool replaceInstalled = isFactoryPresetsFolder(location.path);
  boost::system::error_code error;
  std::string refusedAt;
  const FileDescriptor parent(makeFolderPath(location.folder(), location.links,
                                             {unpackedFolderMode(access), true}, error, &refusedAt));
  if (!parent) throw fs::filesystem_error("create_directories", location.path, refusedAt, error);
  const std::string name = location.name();
  struct stat there {};
  const bool found = ::fstatat(parent.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
  if (!found && errno != ENOENT) throw fs::filesystem_error("unzip", location.path, lastSystemError());
  const bool unpacked =
      found && !replaceInstalled && (isTrustedEntry(parent.get(), name, there) || others != OthersEntry::mayGo)
          ? unzipOpenFile(zip, zipPath, prefix, location.path, false, access, location.links) > 0
          : unzipIntoNewFolder(zip, zipPath, prefix, parent.get(), name, location.path, access,
                               location.links == LinksOnTheWay::rootsOnly, replaceInstalled);
  // What an unpacking or a copy that ended before it was done left there
  // goes once this one is done, when this process made it with its own
  // identity.
  if (!location.asAccount) removeStaleTemporaryFiles(parent.get(), location.folder());
  return unpacked;
}

// The failure of an unzip from a package that holds nothing under `prefix`:
// what the index says it holds is not there. Nothing was put at the target,
// so that whatever stands at its name is never taken for what was unpacked.
CommandFailure holdsNothingUnder(const std::string& zipPath, const std::string& prefix) {
  return failed(L"The package '" + pathToWide(zipPath) + L"' is damaged: it holds " +
                (prefix.empty() ? std::wstring(L"no files") : L"no '" + pathToWide(prefix) + L"'") + L".");
}

std::optional<CommandFailure> executeUnzip(const Command& command) {
  if (auto failure = checkWordCount(command, 4, L"Broken unzip command received: ")) return failure;
  const std::string zipPath = command[1];
  if (auto failure = checkAbsolute(zipPath)) return failure;
  boost::system::error_code error;
  // Root serving an account looks at the package only as that account
  // would, when it opens it: no answer tells the account which names exist
  // where it may not look.
  const bool asAccount = readsForAnotherAccount();
  if (!asAccount) {
    const fs::file_status status = fs::symlink_status(zipPath, error);
    if (error || status.type() == fs::file_not_found) {
      return failed(L"Source zip does not exist: '" + quotedPath(pathToWide(command[1])) +
                    L"'. Please check installation folders.");
    }
  }
  const std::string target = command[3];
  if (auto failure = checkGuards(target, L"Cannot unzip into root. Please check installation folders.")) {
    return failure;
  }
  if (!asAccount) {
    if (auto failure = checkNoForeignLinks(zipPath, false)) return failure;
  }
  // Another account's entry at one of the program's names in a shared
  // folder only stands in the way: the target is never followed or entered
  // there, it takes that entry's place (unzipIntoTarget).
  const OthersEntry others = othersEntryOnlyStandsInTheWay(target) ? OthersEntry::mayGo : OthersEntry::refused;
  const bool itself = others == OthersEntry::refused;
  if (auto failure = checkNoForeignLinks(target, itself, true)) return failure;
  Location location;
  if (auto failure = checkInScope(target, itself, ScopeUse::change, Changing::madeOrFilled, location, others)) {
    return failure;
  }
  // The package is unpacked from the very file that was checked, opened
  // with the account's rights.
  const FileDescriptor zip(openAsAccount(AT_FDCWD, zipPath, kReadFlags, error));
  if (!zip && asAccount) return cannotRead(zipPath, error);
  if (!zip && isReadRefusal(error)) {
    return CommandFailure{L"Could not read '" + pathToWide(command[1]) + L"': " + systemErrorText(error), true};
  }
  if (!zip || !isTrustedFile(zip.get())) {
    return failed(
        L"Refusing to unpack '" + pathToWide(command[1]) +
        L"': the package is not a regular file of this account or the administrator, or others may change it.");
  }
  if (auto failure = checkOpenedInScope(zip.get(), zipPath, ScopeUse::read)) return failure;
  // The inflate pool's threads start with root's identity, never inside the
  // account's: a thread keeps the identity it started with.
  if (location.asAccount) InflatePool::shared();
  const AccountIdentity identity(location.asAccount);
  try {
    if (!unzipIntoTarget(zip.get(), zipPath, utf8ToWide(command[2]), location, others)) {
      return holdsNothingUnder(zipPath, command[2]);
    }
  } catch (const fs::filesystem_error& e) {
    if (auto failure = refusedOnTheWay(target, e.code(), e.path2().string())) return failure;
    throw;
  }
  return std::nullopt;
}

// The checks of a command that changes one path in place (delete, relax):
// its form, the root guards, protected folders, other accounts' links and
// the privileged copy's folders.
std::optional<CommandFailure> checkInPlaceCommand(const Command& command, const wchar_t* brokenMessage,
                                                  const wchar_t* rootMessage, RootDepth depth, ScopeUse use,
                                                  Location& location, OthersEntry others) {
  if (auto failure = checkWordCount(command, 2, brokenMessage)) return failure;
  if (auto failure = checkGuards(command[1], rootMessage, depth)) return failure;
  if (auto failure = checkNotProtected(command[1], false)) return failure;
  if (auto failure = checkNoForeignLinks(command[1], false, true)) return failure;
  return checkInScope(command[1], false, use, Changing::theEntry, location, others);
}

std::optional<CommandFailure> executeDelete(const Command& command) {
  Location location;
  if (auto failure = checkInPlaceCommand(command, L"Broken delete command received: ",
                                         L"Cannot remove files from root. Please check installation folders.",
                                         RootDepth::threeElements, ScopeUse::remove, location,
                                         OthersEntry::mayGo)) {
    return failure;
  }
  const std::string& path = command[1];
  // A link is removed itself, never what it points to.
  if (isMissing(path)) return std::nullopt;
  // Below its parent the removal goes from folder descriptor to folder
  // descriptor and never enters another account's folder (it goes aside).
  boost::system::error_code error;
  const AccountIdentity identity(location.asAccount);
  std::string refusedAt;
  const FileDescriptor folder(openFolderPath(location.folder(), location.links, error, &refusedAt));
  if (auto failure = refusedOnTheWay(path, error, refusedAt)) return failure;
  if (folder) {
    removeTree(folder.get(), location.name(), error, location.folder());
  } else if (hasCode(error, std::errc::no_such_file_or_directory) || hasCode(error, std::errc::not_a_directory)) {
    return std::nullopt;  // nothing there to remove
  }
  if (error) {
    return failedWith(
        L"Could not delete '" + pathToWide(command[1]) + L"': " + systemErrorText(error), error,
        {std::errc::permission_denied, std::errc::operation_not_permitted, std::errc::directory_not_empty});
  }
  return std::nullopt;
}

std::optional<CommandFailure> executeRelax(const Command& command) {
  Location location;
  if (auto failure = checkInPlaceCommand(command, L"Broken relax command received: ",
                                         L"Cannot set permissions in root. Please check installation folders.",
                                         RootDepth::orDefaultFolder, ScopeUse::change, location,
                                         OthersEntry::refused)) {
    return failure;
  }
  const std::string& path = command[1];
  // For an ordinary account only the shared data is opened to everyone,
  // never code or what other accounts rely on.
  if (servesOrdinaryAccount() && !isSharedData(location.path)) {
    return failed(L"Cannot set permissions on '" + pathToWide(path) +
                  L"': only the data folder's presets are shared with every account.");
  }
  // Nothing to relax is no failure (and no reason to ask for rights).
  if (isMissing(path)) return std::nullopt;
  boost::system::error_code error;
  std::string refusedAt;
  const FileDescriptor folder(openFolderPath(location.folder(), location.links, error, &refusedAt));
  if (auto failure = refusedOnTheWay(path, error, refusedAt)) return failure;
  if (folder) relaxPermissionsRecursive(folder.get(), location.folder(), location.name(), error);
  if (error) {
    return CommandFailure{L"Could not set permissions on '" + pathToWide(command[1]) + L"': " + systemErrorText(error),
                          true};
  }
  return std::nullopt;
}

constexpr std::pair<const char*, Executor> kExecutors[] = {
    {"create", executeCreate}, {"copy", executeCopy},     {"merge", executeMerge}, {"move", executeMove},
    {"unzip", executeUnzip},   {"delete", executeDelete}, {"relax", executeRelax},
};

std::wstring exceptionText(const std::exception& e) {
  return L"Error when executing command: " + utf8ToWide(e.what());
}

}  // namespace

std::optional<CommandFailure> executeCommand(const Command& command) {
  try {
    logInfo(L"Executing command: " + formatWordList(command));
    if (command.empty()) return failed(L"Empty command received.");
    // The privileged copy takes the configuration's folders as they are now.
    takeConfiguredFolders();
    for (const auto& [word, executor] : kExecutors) {
      if (command.front() != word) continue;
      if (command.size() > 1) {
        boost::system::error_code error;
        claimRootOwnedFolderOf(command.back(), error);
        if (error) {
          return failed(L"Could not make '" + pathToWide(command.back()) + L"' root's: " + systemErrorText(error));
        }
      }
      return executor(command);
    }
    return failed(L"Unknown command received: " + formatWordList(command));
  } catch (const boost::system::system_error& e) {
    return failedWith(exceptionText(e), e.code(), {std::errc::permission_denied});
  } catch (const std::system_error& e) {
    return CommandFailure{exceptionText(e), e.code() == std::errc::permission_denied};
  } catch (const std::exception& e) {
    return failed(exceptionText(e));
  } catch (...) {
    return failed(L"Unknown error when executing command.");
  }
}

std::wstring pathToWide(const std::string& path) {
  return utf8ToWide(path);
}

std::wstring formatWordList(const std::vector<std::wstring>& words) {
  return L"[" + join(words, L", ") + L"]";
}

std::wstring formatWordList(const Command& command) {
  std::vector<std::wstring> words;
  for (const std::string& word : command) words.push_back(utf8ToWide(word));
  return formatWordList(words);
}

}  // namespace corvalynth
