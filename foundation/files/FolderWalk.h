#pragma once

#include <sys/types.h>

#include <boost/system/error_code.hpp>
#include <optional>
#include <string>
#include <vector>

namespace corvalynth {

// Folders reached once, by descriptors: the part of a path that exists is
// opened in one call where the kernel can refuse links on the way (openat2),
// else walked element by element from the root (from the current folder
// when relative), each folder opened from the descriptor of the one holding
// it; missing folders are made one by one below the deepest that exists.
// Whatever is done below the folder reached is done relative to its
// descriptor (the *at calls), so that a folder swapped for a link after the
// walk changes nothing of it.
//
// The descriptors returned serve as folders of the *at calls (they may be
// O_PATH ones): open "." in one to list or change the folder itself.

// The non-empty elements of a path, in order ("." and ".." among them).
std::vector<std::string> pathElements(const std::string& path);

// Opens `path` in one call (openat2) with `flags` (no O_CREAT), failing with
// ELOOP where any element of it, the last one included, is a symbolic link;
// -1 with errno (ENOSYS where the kernel has no openat2).
int openWithoutLinks(const std::string& path, int flags);

// What the walk does with a symbolic link on the way.
enum class LinksOnTheWay {
  follow,  // goes where it leads now
  refuse,  // ends the walk with ELOOP: the folder reached is the one the path names
  // Goes only through what root alone can change (othersAccessIn,
  // FolderTrust.h: a second name another account could have given an
  // entry counts too), as root acts: from "/" element by element, each entry
  // opened from the descriptor of the folder holding it without following
  // it; every folder on the way and the one reached must pass, a link is
  // followed only when it is root's, and a missing folder is made, then
  // judged like any other (one another account made first is refused).
  // Anything else ends the walk with notRootsAlone(). The path must be
  // absolute (EINVAL).
  rootsOnly,
};

// How missing folders are made: with `mode` less the umask, or with exactly
// `mode` (`exactMode`; a folder that exists keeps its own).
struct FolderMaking {
  mode_t mode;
  bool exactMode;
};

// Opens the folder at `path`; -1 with `error` set when it cannot (ENOTDIR
// where something else stands on the way). With `rootsOnly` the path of
// the entry that was not root's alone goes to `refusedAt`, when given.
int openFolderPath(const std::string& path, LinksOnTheWay links, boost::system::error_code& error,
                   std::string* refusedAt = nullptr);

// The same, making the missing folders on the way, the highest first. A
// folder that another process makes meanwhile is taken as it is (but for
// `rootsOnly`, which judges it); something other than a folder at the
// path's end is EEXIST.
int makeFolderPath(const std::string& path, LinksOnTheWay links, FolderMaking making,
                   boost::system::error_code& error, std::string* refusedAt = nullptr);

// The error of a `rootsOnly` walk that met an entry root alone cannot
// change. It is no lack of permission: administrator rights do not mend it.
boost::system::error_code notRootsAlone();
bool isNotRootsAlone(const boost::system::error_code& error);

// The entry on the way to the folder `path` that a `rootsOnly` walk would
// refuse as things stand, looked at without making anything (the folders
// that are missing, root would make); nothing when there is none or the
// walk cannot tell (it cannot look further).
std::optional<std::string> entryNotRootsAloneOnTheWay(const std::string& path);

// Opens the folder `name` of the open folder `parent`, never through a link
// (ELOOP; ENOTDIR where something else stands), making it when it is missing
// (it is made before it is looked for: for folders new as a rule).
int makeFolderAt(int parent, const std::string& name, FolderMaking making, boost::system::error_code& error);

// How many levels of folders a walk through a whole tree (a copy, a
// removal) goes into, its top included: far more than any bundle has, while
// each level holds a descriptor or two.
constexpr int kMaxFolderTreeDepth = 256;
// The error of a walk that meets a deeper tree: the code ELOOP (as for the
// links a path walk refuses), with a text that says the tree is too deep.
boost::system::error_code folderTreeTooDeep();

// The path that an open descriptor names now (from /proc/self/fd), for
// judging what was opened rather than a path that is opened again; empty
// when it cannot be read.
std::string pathOfDescriptor(int fd);

}  // namespace corvalynth
