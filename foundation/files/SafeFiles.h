#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <boost/system/error_code.hpp>
#include <optional>
#include <set>
#include <string>

#include "foundation/files/FileDescriptor.h"

namespace corvalynth {

// The data folder is shared by every account of the machine, so what the
// program finds there is looked at before it is used: files are opened
// without blocking (a FIFO planted at a file's name must not hang a run) and
// used only when they are regular files, packages and code only when another
// account cannot have changed them, and no path is followed through a
// symbolic link that another account planted.

// Besides root and this process's effective account, the account whose files
// and links are trusted: the command client trusts the account that started
// it. No further account until this is called.
void setStartingAccount(uid_t account);
// That account, when one was set.
std::optional<uid_t> startingAccountIfSet();
bool isTrustedAccount(uid_t account);
// Whether the entry `name` of the open folder `folder`, a name the program
// takes, whose status is `info` (not followed), is a trusted account's own:
// its owner is one (isTrustedAccount) and no other account could have given
// it a second name (hasOthersSecondName, FolderTrust.h: in a folder others
// may write, or a file others may write). Anything else there is another
// account's entry: it goes aside unentered where the program puts its own,
// and a link of it is never followed.
bool isTrustedEntry(int folder, const std::string& name, const struct stat& info);
// The same for the entry at the absolute path `path`.
bool isTrustedEntry(const std::string& path, const struct stat& info);

// Opens `path` with `flags` (O_CLOEXEC and O_NONBLOCK are added, and
// O_NOFOLLOW unless `followLink`); O_NONBLOCK stays, a no-op for the regular
// files this returns. Anything but
// a regular file is closed and refused (EISDIR for a folder, EINVAL for a
// FIFO, device or socket). Returns the descriptor, or -1 with `error` set.
int openRegularFile(const std::string& path, int flags, boost::system::error_code& error, mode_t mode = 0666,
                    bool followLink = false);
// The same, also giving the file's status as found when it was opened.
int openRegularFile(const std::string& path, int flags, boost::system::error_code& error, struct stat& info,
                    mode_t mode = 0666, bool followLink = false);

// The same for the entry `name` of the open folder `folder` (an O_PATH
// descriptor will do), never following a link there.
int openRegularFileAt(int folder, const std::string& name, int flags, boost::system::error_code& error,
                      struct stat& info, mode_t mode = 0666);

// The whole regular file at `path` (a link at its end followed only with
// `followLink`). When it cannot be opened or read, `error` tells why and the
// result holds what was read before the failure.
std::string readRegularFile(const std::string& path, boost::system::error_code& error, bool followLink = false);

// Whether an open file may be used as a package or as code: a regular file
// that nobody but the trusted accounts can change (isChangeableOnlyBy,
// FolderTrust.h). `info` is its status, when read already.
bool isTrustedFile(int fd);
bool isTrustedFile(int fd, const struct stat& info);

// How readTrustedFile ended.
enum class TrustedRead { read, unreadable, untrusted };
// The whole regular file at `path` (no link followed) into `bytes`, only
// when it is trusted as above: a small file that decides where this
// account's runs connect or what they send. `error` tells why an
// `unreadable` file could not be read.
TrustedRead readTrustedFile(const std::string& path, std::string& bytes, boost::system::error_code& error);
// The warning for a file readTrustedFile refused, named as the user knows it.
std::wstring untrustedFileWarning(const std::string& name);

// Whether `path` can be resolved without following a symbolic link that
// lies in a folder writable by its group or by others and belongs to an
// account that is neither trusted nor the folder's owner (the kernel's
// protected-symlinks rule, for every element of the path), or to which
// another account could have given a second name there (hasOthersSecondName,
// FolderTrust.h). Elements that do not exist yet end the check. A refused
// link sets `error` to ELOOP, or to EMLINK where its second name refused it.
bool checkLinksOnPath(const std::string& path, boost::system::error_code& error);

// Which symbolic links resolvePath follows.
enum class LinkTrust {
  anyLink,      // every link: where the path leads now
  trustedOnly,  // a link that isTrustedEntry refuses ends the walk
};

// Where an absolute path leads: each element is looked at without following
// it (lstat); a symbolic link is replaced by what it points to, a ".." takes
// the folder found so far back one step, and an element that does not exist
// (or cannot be looked at) is appended as written. The result has no "." or ".." element, no doubled or closing "/"
// and no link among its existing elements. Nothing when the path is not
// absolute (EINVAL), when it leads through more than 40 links (ELOOP) or,
// with `trustedOnly`, through a link that isTrustedEntry refuses, whatever
// folder the link lies in: ELOOP for a link of an account that is not
// trusted, EMLINK for a second name another account could have given a
// trusted account's link.
std::optional<std::string> resolvePath(const std::string& path, LinkTrust trust, boost::system::error_code& error);

// Removes, in `folder` and the folders below it that others may write to, the
// symbolic links that checkLinksOnPath refuses (another account planted them
// there), so that the names are free for what belongs there again. Folders
// of accounts that are not trusted (isTrustedAccount) are not looked into:
// they hold nothing of the program's, and no walk of its enters them. Each
// removal, and each that fails, is logged as a warning. The folders of
// `folder` named in `notInto` are looked at themselves, not into.
void removeForeignLinks(const std::string& folder, const std::set<std::string>& notInto = {});

}  // namespace corvalynth
