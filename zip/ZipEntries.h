#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace corvalynth {

// How an unpacked entry of a package's central directory is read: its stored
// name and its external attributes, whose upper 16 bits hold a Unix mode.

// A folder entry (a name ending in "/" or the DOS folder bit): never
// reproduced, folders come into being as parents of files.
bool isFolderEntry(const std::string& name, std::uint32_t attributes);
// A symbolic link (file type A); its data is the link's target.
bool isLinkEntry(std::uint32_t attributes);
// The remainder of `name` after `prefix`, when the prefix takes it: an empty
// prefix takes every name; otherwise the name is the prefix itself or
// continues with "/".
bool takeRemainder(const std::string& name, const std::string& prefix, std::string& remainder);
// Whether a "/"-separated remainder has a ".." element.
bool hasParentElement(const std::string& remainder);
// Whether a link stored at `remainder` whose text is `linkTarget` stays inside
// the folder it is unpacked into: a relative text whose ".." elements all
// come first and climb no higher than that folder. A ".." after a name could
// climb out through another link ("Current/../.."), so it is not taken.
bool linkStaysInside(const std::string& remainder, const std::string& linkTarget);

// How many levels of folders an entry lies in once unpacked, the folder it
// is unpacked into counted as the first: "a/b/file", a link "a/b/link" and a
// folder entry "a/b/" all lie 3 deep. Empty and "." elements add none.
int unpackedFolderDepth(const std::string& name, std::uint32_t attributes);

enum class UnpackedAccess {
  // Code and its resources (bundles, dependencies, the core, the installer's
  // copy, the packages of the offline payload): files without a stored mode
  // get 0644, new folders 0755.
  code,
  // Data files of the data folder, shared by every account: files without a
  // stored mode get 0666, new folders 01777 (sticky: no account renames or
  // removes another's entries). A stored mode keeps the write permission of
  // group and others only on a file that nobody may execute.
  sharedData,
};

// The mode of the folders an unpacking makes, the folder it unpacks into
// among them: 0755, or 01777 for shared data.
mode_t unpackedFolderMode(UnpackedAccess access);

// The mode an unpacked regular file ends with: the stored permission bits
// without set-id and sticky bits and, but for shared data files, without
// group and others' write permission (see `UnpackedAccess` for entries
// without a stored mode). Whatever its stored type (a FIFO, a device, a
// socket), an entry that is no link is unpacked as a regular file with
// this mode.
mode_t extractedFileMode(std::uint32_t attributes, UnpackedAccess access);

}  // namespace corvalynth
