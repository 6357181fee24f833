#pragma once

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
// it) is never entered: it is renamed, whole, into `parent` under a free
// hidden aside name (see foreignAsideName) and left there, which frees its
// name; a warning in the log names both. When it cannot be renamed (another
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

// The name that removeTree gives another account's folder found at `name`,
// the `number`th that is tried: "." + name (without a leading ".") +
// ".foreign-" + number, so "installer.old" goes aside as
// ".installer.old.foreign-1".
std::string foreignAsideName(const std::string& name, unsigned number);

// Renames the entry `name` of the open folder `parent`, unentered, into the
// open folder `asideFolder` under the first free foreignAsideName; returns the
// name it got. Empty when the entry went meanwhile, or with `error` set when
// it could not be moved.
std::string moveAsideUnentered(int parent, const std::string& name, int asideFolder,
                               boost::system::error_code& error);

}  // namespace corvalynth
