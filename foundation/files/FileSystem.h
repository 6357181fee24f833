#pragma once

#include <sys/stat.h>

#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalynth {

// What a copy does with one entry of its source.
struct CopiedEntry {
  enum Choice { copy, skip, refuse } choice = copy;
  // Taken from the mode the entry is made with (a file or folder).
  mode_t withoutModeBits = 0;
};

// What a copy of a tree may do.
struct CopyOptions {
  // An existing target file is kept, instead of stopping the copy with EEXIST.
  bool skipExisting = false;
  // Asked before each entry is copied, with its name relative to the source
  // ("" for the source itself) and what stands at its place in the target
  // (nullptr: nothing): a skipped entry is left out with everything below
  // it, a refused one stops the copy with EPERM. Unset: every entry is
  // copied with its own mode.
  std::function<CopiedEntry(const std::string& relative, const struct stat* existing)> entryPlan;
  // Asked before a symbolic link is made, with its name relative to the
  // source and its target: a refused link stops the copy with EPERM. Unset:
  // every link is copied as it is.
  std::function<bool(const std::string& relative, const std::string& target)> linkAllowed;
};

// Copies the open source `source` (a regular file or folder opened for
// reading) to the entry `name` of the open folder `targetFolder`: a folder
// with everything below it. Each entry below the source is opened from its
// folder's descriptor with the served account's rights (openAsAccount,
// AccountIdentity.h) and never followed: links are copied as links, and
// devices, sockets and FIFOs stop the copy with ENOTSUP without waiting for
// anything. Nothing is written through a link in the target. Set-user-id,
// set-group-id and sticky bits are not copied; the holes of a sparse file
// stay holes. A source deeper than kMaxFolderTreeDepth fails with
// folderTreeTooDeep() (FolderWalk.h). The first error ends the copy: without
// `skipExisting` it then removes everything it made (what stood in the target
// before stays), with it (a merge) what it copied stays. When reading the
// source failed, `unreadable` (when given) names the entry relative to the
// source ("" for the source itself).
void copyOpenSource(int source, int targetFolder, const std::string& name, const CopyOptions& options,
                    boost::system::error_code& error, std::optional<std::string>* unreadable = nullptr);

// The same by paths: the source is followed when it is a link, the folders
// on the way to the target too, its last element is not.
void copyPath(const std::string& source, const std::string& target, boost::system::error_code& error,
              bool skipExisting);

// The non-empty elements of a path: "/Library/Audio" is 2, "/" is 0, and a
// closing or doubled "/" adds none ("/Library/" is 1, "//a//b//" is 2).
unsigned countPathElements(const std::string& path);

// The path relative to base after resolving both; empty on failure, and with
// `refuseOutside` also when the result would leave the base.
std::string relativePath(std::string base, std::string path, bool refuseOutside);

// Relaxes the permissions of a folder or data file (see Permissions.h) and
// logs a failure as a warning.
void relaxPermissions(const std::string& path);

// Replaces the file at `path` with `bytes` through a new file in the same
// folder that is then renamed over it, so that neither a reader nor a crash
// ever meets a part of the new contents; on failure the old file stays. A
// symbolic link at `path` is replaced, not followed; what another account
// put there goes aside, unentered (renameSettingAsideForeignEntry in
// RemoveTree.h), and the new file is made. The new file's name holds a part
// no other account can predict. The file gets exactly `mode`, whatever the
// umask. A `durable` file is flushed to the disk before
// the rename; a file whose loss in a crash costs nothing (a cache's side file)
// skips that wait and, after a crash, may be found empty but never half
// written.
void writeFileReplacing(const std::string& path, const std::string& bytes, mode_t mode,
                        boost::system::error_code& error, bool durable = true);

// The modes of the files the program writes: data every account shares (the
// log, settings), a file that only its owner changes and everyone
// reads (the configuration, the plug-in list, a cache's side files), and a
// file only its owner reads (the account's session).
inline constexpr mode_t kSharedFileMode = 0666;
inline constexpr mode_t kOwnerFileMode = 0644;
inline constexpr mode_t kPrivateFileMode = 0600;

// A name for a new entry that is made whole and then renamed to its own name
// in a folder that other accounts may write to: ".tmp-<pid>-" and 16
// hexadecimal digits no account can predict, so that none can take it
// first; removeStaleTemporaryFiles clears what a process left.
std::string newTemporaryName();

// A newTemporaryName followed by ".held": the name only an entry that its
// run holds (markInUse) is given, and only while it holds it. Once nobody
// holds it, its run has ended or let it go: removeStaleTemporaryFiles
// removes it at once.
std::string newHeldName();

// Marks the open file or folder `fd`, at a newTemporaryName, as in use by
// this process (being filled, or set aside for a moment) for as long as the
// descriptor stays open (an flock on it): removeStaleTemporaryFiles of any
// process, in any PID namespace, leaves it. Whether it holds it now (not
// where the file system has no such locks, or another process holds it).
bool markInUse(int fd);

// Removes what a process that ended before it was done left in `folder` at
// a newTemporaryName (".tmp-<pid>-" and exactly 16 lowercase hexadecimal
// digits, the form this program makes; any other name is another program's)
// or a newHeldName: the new files of writeFileReplacing and putNewEntry, and
// the folders an unpacking or a copy filled before they took their names
// (removeTree, RemoveTree.h), when this account made them (root's, for
// root's process); another account's entry is left alone. What no run holds
// (markInUse) at a held name goes at once, whatever its process number says
// here (a run in another PID namespace that shares the folder, a container,
// holds what it fills). What is never held goes only once no process of
// that number is seen here (kill(pid, 0)), the entry has not changed for an
// hour and no run holds it: a run in another PID namespace is not seen here.
void removeStaleTemporaryFiles(const std::string& folder);
// The same for the open folder `folder`, named `folderShown` in the log.
void removeStaleTemporaryFiles(int folder, const std::string& folderShown);

// The same that creates the parent folders and throws
// boost::filesystem::filesystem_error on failure.
void writeFileAtomically(const std::string& path, const std::string& content, mode_t mode, bool durable = true);

// The whole regular file, read to its end (anything else is refused without
// blocking). When it cannot be opened or read, `error`
// tells why and the result holds what was read before the failure.
std::string readWholeFile(const std::string& path, boost::system::error_code& error);

// A path as the file-system library prints it: between double quotes, with
// '"' and '&' inside preceded by '&'.
std::string quotedPath(const std::string& path);
std::wstring quotedPath(const std::wstring& path);

// One plain file name: not empty, not "." or "..", no "/" and no NUL.
bool isPlainFileName(std::string_view name);

// Whether the path itself can be looked at: a link counts, even a dangling one.
bool pathExists(const std::string& path);
// Whether there is no entry at the path itself (a dangling link is one). A
// path that cannot be looked at for another reason does not count as missing.
bool isMissing(const std::string& path);
// Whether both paths, links followed, name one and the same file or folder.
bool isSameFile(const std::string& a, const std::string& b);

}  // namespace corvalynth
