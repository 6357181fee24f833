#pragma once

#include <sys/types.h>

#include <boost/system/error_code.hpp>
#include <string>

namespace corvalynth {

// The one recursive delete of the program and of its privileged copy.
//
// Removes the entry `name` of the open folder `parent`: a file, a symbolic
// link (the link itself, never what it points to) or a folder with
// everything below it. Below `parent` no path is ever resolved again: each
// folder is opened from the descriptor of the folder that holds it
// (openat with O_NOFOLLOW | O_DIRECTORY), listed from its own descriptor and
// emptied with unlinkat, so that a folder that another account renames
// away and replaces with a link while the removal is inside it costs that
// account its own files, never those the link points to.
//
// A folder that another account made (its owner is no trusted account, see
// isTrustedAccount in SafeFiles.h, and not the owner of the folder that holds
// it) is never entered: it is renamed, whole, into `parent` under a hidden
// aside name nobody can predict (see foreignAsideName) and left there, which
// frees its name; a warning in the log names both. When it cannot be renamed (another
// account's folder in a sticky folder, for an ordinary account) the removal
// fails with that error, and nothing of it is touched.
//
// A missing entry is no error. The removal goes on after a failure and
// `error` holds the first one; a name that another process keeps filling
// again is given up on after a few rounds with ENOTEMPTY. `parentShown`
// names `parent` in the log.
void removeTree(int parent, const std::string& name, boost::system::error_code& error,
                const std::string& parentShown = {});

// The same for a path: its parent folder is opened by path (links followed,
// as the caller's checks of the path allow), the last element is removed as
// above. The last element must name an entry: "", "/", "." and ".." are
// refused with EINVAL.
void removeTree(const std::string& path, boost::system::error_code& error);

// A name for another account's entry found at `name` to go aside under, new
// at each call: "." + name (without a leading ".") + ".foreign-" + 16
// hexadecimal digits that no account can predict (UnpredictableName.h), so
// that no account can take the name first. "installer.old" goes aside as
// ".installer.old.foreign-3f09c1d27a5e4b80", say.
std::string foreignAsideName(const std::string& name);

// Renames the entry `name` of the open folder `parent`, unentered, into the
// open folder `asideFolder` under a new foreignAsideName (never over an
// entry that is there); returns the name it got. Empty when the entry went
// meanwhile, or with `error` set when it could not be moved.
std::string moveAsideUnentered(int parent, const std::string& name, int asideFolder,
                               boost::system::error_code& error);

// Renames the entry `from` of the open folder `fromFolder` to `to` of the
// open folder `toFolder` in one step in place of what stands there
// (`somethingThere`: as the caller found it), so that the name is never free
// for another account to take in between: with RENAME_NOREPLACE where
// nothing stood, else swapped with it (RENAME_EXCHANGE), and what stood
// there then goes aside, unentered, in `toFolder`, under a foreignAsideName
// of `to` that `aside` gets (empty when it went meanwhile). 0; EEXIST or ENOENT
// when what stands at `to` changed meanwhile (look again); or the errno
// value of the failure.
int renameInPlaceOf(int fromFolder, const std::string& from, int toFolder, const std::string& to, bool somethingThere,
                    std::string& aside);

// What putNewEntry makes.
enum class NewEntry { file, folder };

// Makes an empty file or folder with exactly `mode` (the umask changes
// nothing) at a name nobody can predict in the open folder `folder`, and
// puts it at `name` in one step (renameInPlaceOf, with `somethingThere` and
// `aside` as there). Nothing of it is left when it cannot be put there. 0;
// EEXIST or ENOENT when what stands at `name` changed meanwhile (look
// again); or the errno value of the failure.
int putNewEntry(int folder, const std::string& name, NewEntry kind, mode_t mode, bool somethingThere,
                std::string& aside);

// Removes the entry `made` of the open folder `folder`, which a command made
// for `madeFor` and could not finish; a removal that fails is logged.
void removeUnfinished(int folder, const std::string& made, const std::string& madeFor);

// Renames the entry `from` of the open folder `fromFolder` to `to` of the
// open folder `toFolder`, as renameat does (an entry of root's or of a
// trusted account at `to` is replaced, or stops the rename, as renameat
// says). What another
// account put at `to` (anything isTrustedEntry in SafeFiles.h refuses, a
// second name of root's file that it could have made among them), whatever it
// is, neither stops the rename nor is lost: the rename takes its place in
// one step and it goes aside, unentered, in `toFolder` (renameInPlaceOf),
// with a warning in the log that names both (`toShown` names `toFolder`).
// 0, or the errno value of the failure.
int renameSettingAsideForeignEntry(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                                   const std::string& toShown);

}  // namespace corvalynth
