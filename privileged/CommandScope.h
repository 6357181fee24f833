#pragma once

#include <sys/types.h>

#include <boost/system/error_code.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/files/FolderWalk.h"

namespace corvalynth {

// Where the file commands may act. Every process refuses the folders the
// system, the hosts and the users rely on (the protected folders). The
// privileged copy (the process started with "--commandClient") is limited
// further: it acts only inside the folders the installer manages, so that
// whatever reaches its channel cannot have administrator rights used
// anywhere else; and when it serves an ordinary account, it changes only
// where plug-ins live, whatever folders it is told. Paths are compared where
// they lead (resolvePath), never as text alone.

// The file name extensions of the bundles the installer places (each
// format's installed extension): the repair scan removes such bundles from
// the hosts' plug-in folders.
inline constexpr const char* kBundleExtensions[] = {"component", "vst", "vst3", "aaxplugin", "core", "bank"};

// How a command uses one of its paths.
enum class ScopeUse {
  read,        // the source of a copy or merge: inside a managed folder or one the starting account reads from
  change,      // made, replaced, moved, unpacked into or opened up: strictly inside a managed folder
  makeFolder,  // the target of "create" and "merge": a managed folder itself too
  remove,      // the path of "delete": as `change`, or a bundle directly in a folder the repair scan cleans
};

// Where a command's path lies: the folder it is in resolved (resolvePath,
// following links of trusted accounts only) joined with its last element,
// or with `itself` the whole path resolved (for a command that follows a
// link at the path's end). Nothing when a link that resolvePath refuses is
// on the way (`refused` then tells which) or the path is not absolute.
enum class RefusedLink {
  none,
  othersLink,  // a link of an account that is not trusted
  secondName,  // a trusted account's link with a second name another account could have given it
};
std::optional<std::string> commandLocation(const std::string& path, bool itself, RefusedLink* refused = nullptr);
// Which link the error of resolvePath or checkLinksOnPath (SafeFiles.h)
// refused: ELOOP another account's, EMLINK one with a second name.
RefusedLink refusedLinkOf(const boost::system::error_code& error);
// The refusal of a command on `path` for such a link: "Refusing to follow a
// symbolic link of another account on the way to '<path>'." ("… on the way
// to '<path>': it has a second name (a hard link), which another account may
// have made.").
std::wstring refusedLinkOnTheWay(const std::string& path, RefusedLink refused);

// The lexical normal form of an absolute path, without a closing "/".
std::string comparablePath(const std::string& path);

// The folders that no command may remove, move, replace or open up, whatever
// their depth: the system's own, the maker's parent folder, the folders that
// hosts search for plug-ins (the system's, the parents of the default
// plug-in folders and the users' own plug-in folders), and the home folders
// of this account and of the account that started the command client. Each
// both as it is and as placed in the sandbox.
std::vector<std::string> protectedFolders();

// Whether the path is a protected folder: compared as written, and where it
// leads with every link followed (`itself` as for commandLocation).
bool isProtectedFolder(const std::string& path, bool itself);

// A folder that may be managed (one the starting process names, or a
// folder of the configuration): an absolute path without "." or ".."
// elements that is neither a system folder nor a home folder (a folder
// hosts search for plug-ins may be chosen).
bool isAcceptableFolder(const std::string& folder);

// A folder of the starting account that the commands may read from: an
// acceptable folder named as the program's own folders of an account are
// ("corvalynth": the cache folder with the downloads and drafts;
// "corvaLynth": the old data folder).
bool isAcceptableSourceFolder(const std::string& folder);

// Limits the file commands of this process to the installer's folders from
// now on (the command-client role does this before it serves):
// - changed and read: the data folder; each default plug-in folder; each
//   folder of the configuration file as read before any command since
//   (setConfiguredFoldersReader); each of `folders`, named by the starting
//   process (its run's plug-in folders and the user's presets folder);
// - removed, a bundle directly in: the folder of each default plug-in folder
//   and of each configured one, and the starting account's own plug-in
//   folders ("~/.vst3", "~/.vst"): the repair scan's folders;
// - read only: the earlier builds' data folder, and each of
//   `sourceFolders`, named by the starting process (the account's download
//   and draft folder, its old data folder) while it is, where it leads, a
//   real folder of the starting account that isAcceptableSourceFolder takes.
// Named folders that isAcceptableFolder (isAcceptableSourceFolder) refuses
// are left out, with a warning. Once the starting account is set
// (setStartingAccount) and is not root, what is made, changed or removed
// must also lie in the data folder, a default plug-in folder, or in or below
// a host's plug-in folder (kHostPluginFolderNames; such a folder itself is
// only made), or below that account's home, "/media" or "/mnt"; each also
// as placed in the sandbox.
void limitCommandsToInstallationFolders(const std::vector<std::string>& folders,
                                        const std::vector<std::string>& sourceFolders);
// Lifts the limit and forgets the folders (tests).
void stopLimitingCommands();
bool commandsAreLimited();

// How the limited process finds the configured plug-in folders: the program
// registers a reader of the configuration file (which is only read when no
// other account may have written it). Without one only the other folders
// count.
void setConfiguredFoldersReader(std::function<std::vector<std::string>()> reader);
// Reads the configuration's folders (when limited) and keeps them for the
// rest of the process, with every folder read before: a change of the
// folders removes the plug-ins from the folders of before it.
void takeConfiguredFolders();

// Whether a limited process may use the location (commandLocation) so;
// always true when not limited.
bool isInScope(const std::string& location, ScopeUse use);

// Whether this process serves an ordinary account: the command client
// started by one (setStartingAccount).
bool servesOrdinaryAccount();

// What of its location a command changes, as judgeTarget judges the
// ownership of the way to it.
enum class Changing {
  madeOrFilled,  // makes it, or entries in it (the targets of create, copy, merge, unzip)
  theEntry,      // renames, removes or opens up what is there (move, delete, relax)
  theWayOnly,    // what is there may be another account's: it only goes out of the way
};

// Whether the path, where it leads, lies in the data folder, a default
// plug-in folder, or in or below a host's plug-in folder: where the
// privileged copy of every account an administrator approved may replace
// what is root's. True when where it leads cannot be told.
bool isWhereEveryApprovedCopyWrites(const std::string& path);

// The refusal of a path outside the folders where a limited process may use
// it so: "Cannot change '<path>': it lies outside the installation folders.
// Please check installation folders." ("Cannot read" for a source).
std::wstring outsideInstallationFolders(const std::string& path, ScopeUse use);

// The refusal of a path with another account's entry on the way to it
// (judgeTarget): "Cannot change '<path>': it belongs to another account."
std::wstring belongsToAnotherAccount(const std::string& path);
// The refusal of a path whose entry has a second name (a hard link) that
// another account could have given it (hasOthersSecondName, FolderTrust.h):
// "Cannot change '<path>': it has a second name (a hard link), which another
// account may have made."
std::wstring secondNameOfAnotherAccount(const std::string& path);

// The refusal of a path that is not absolute: "Absolute path required, got:
// '<quoted path>'. Please check installation folders."
std::wstring absolutePathRequired(const std::string& path);

// The refusal of a path that root would reach through `entry`, which root
// alone cannot change (LinksOnTheWay::rootsOnly): "Cannot change '<path>':
// '<entry>' on its way is not root's alone: another account owns it or may
// change it." Where another account than the run's owns it, then " Run the
// installer as '<owner's name>' to install there."; where its group has another
// member, the group's reason instead (groupMayChange, FolderTrust.h).
std::wstring notRootsAloneOnTheWay(const std::string& path, const std::string& entry);

// Whom a target is judged for.
enum class JudgedFor {
  thisProcess,  // the file commands of this process, as they act
  // Before an ordinary account's install asks for anything: the privileged
  // copy that would serve this process's account, told the target's folder
  // as one of the run's.
  copyOfThisAccount,
};

// The ordinary account that a judgement is made for: the one the copy
// serves (JudgedFor::thisProcess, see servesOrdinaryAccount), or this
// process's own account; nothing for root, nor for the account that owns
// the sandbox root its own process works in, which stands for root there
// (InstallationOwner.h).
std::optional<uid_t> servedOrdinaryAccount(JudgedFor judgedFor);

// A command's path as the command uses it.
struct TargetQuestion {
  std::string path;
  bool itself = false;  // the whole path where it leads (commandLocation)
  ScopeUse use = ScopeUse::change;
  Changing changing = Changing::madeOrFilled;
  // Another account's entry where such entries only stand in the program's
  // way (othersEntryOnlyStandsInTheWay) may go out of it
  // (Changing::theWayOnly there).
  bool othersMayGo = false;
  JudgedFor judgedFor = JudgedFor::thisProcess;
  std::string shown;  // the path the refusal names; empty: `path`
};

// Where a command acts on its path once judged.
struct CommandTarget {
  std::string path;
  LinksOnTheWay links = LinksOnTheWay::follow;  // how the folders on the way to it are walked
  // In the served account's own places (its home, /media, /mnt) the copy acts
  // with the account's file-system identity (AccountIdentity): what it makes
  // there is the account's, and the kernel holds it to the account's rights.
  bool asAccount = false;
};

// The one judgement of a command's path, made by the file commands and by
// the check before an ordinary account's install: the refusal, or nothing
// with `target` set.
// - The path must be absolute (absolutePathRequired).
// - The privileged copy (and the copy that would serve this account) acts
//   where the path leads through links of trusted accounts only, inside the
//   installer's folders (isInScope; before an install, a named folder
//   isAcceptableFolder takes, where plug-ins live), on nothing of another
//   account's on the way and, for an ordinary account, at
//   the top of the data folder only on the program's own entries; in the
//   account's own places it acts as the account.
// - Root (its own runs, and the copy outside the account's own places)
//   reaches the folder a command acts in only through what root alone can
//   change (LinksOnTheWay::rootsOnly): the walk that opens the folders for
//   the command judges them (notRootsAloneOnTheWay is then its refusal);
//   before an install that walk is looked at ahead here, making nothing.
// Elsewhere the path is followed as written.
std::optional<std::wstring> judgeTarget(const TargetQuestion& question, CommandTarget& target);

// How the limited process reads the plug-in folders that the text of a
// configuration file names: the program registers the configuration's own
// reading, which throws when the text is no configuration.
void setConfigurationTextReader(std::function<std::vector<std::string>(const std::string& text)> reader);

// In a process that serves an ordinary account: the first folder that a
// configuration file with `text` names outside the plug-in folders every
// account shares (the data folder, the default plug-in folders, in or below
// a host's plug-in folder). Root's own runs take the folders of the
// configuration, root's file, as root's choice, and follow links in them: a
// copy serving an ordinary account puts no folder there that one account
// controls (its home, "/media", "/mnt") or that lies elsewhere. Nothing when
// there is none, when the text is no configuration (nobody takes folders
// from it), and in any other process. Throws std::logic_error when no
// reader is registered.
std::optional<std::string> configuredFolderOutsideSharedPluginFolders(const std::string& text);

// The entries at the top of the data folder that a copy serving an ordinary
// account may make, change or remove, the program's own: root's code
// (isRootOwnedPath: "banks", "dependencies", the core's bundle and its
// staging names), "presets", the configuration
// "corvaLynth.conf" with its draft ".corvaLynth.conf.new", and the
// installer's copy "Corvalynth Installer.app" (and its older spelling) with
// its staging folder ".installer-staging" and the copy before it,
// "installer.old".
bool isProgramsDataFolderEntry(const std::string& name);

// The names among those where the program sets aside what it replaces or
// removes, from which nothing is started: "installer.old" and the core's
// ".replaced" and ".removing" names.
bool isSetAsideDataFolderEntry(const std::string& name);

// The path relative to the data folder ("" for the data folder itself), or
// nothing when it lies elsewhere; a path as written, or a commandLocation,
// compared with the data folder as written and where it leads, so that a
// path is known by what it is whichever way it was named.
std::optional<std::string> relativeToDataFolder(const std::string& path);

// The name of the data folder's top-level entry that a path (as written, or
// a commandLocation) is or lies in; empty for the data folder itself and for
// paths elsewhere.
std::string dataFolderEntryOf(const std::string& path);

// Whether another account's entry at a path (as written, or a
// commandLocation) only stands in the program's way, in a folder root
// shares with every account: the path lies directly in the data folder, or
// is a plug-in's factory presets in its "presets" ("presets/<id>/Factory
// Presets"), a name no account's own presets take. Such an entry goes
// aside, unentered, where a command puts its own.
bool othersEntryOnlyStandsInTheWay(const std::string& path);

// Whether a path (as written, or a commandLocation) is the data folder itself.
bool isDataFolder(const std::string& path);

// Whether a path (as written, or a commandLocation) is the data folder's
// "presets" or lies below it: the data every account shares.
bool isSharedData(const std::string& path);

}  // namespace corvalynth
