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
enum class UnpackedAccess {
  // Code and its resources (bundles, dependencies, the core, the installer's
  // copy): files without a stored mode get 0644, new folders 0755.
  code,
  // As `code`, and no stored mode gives group or others write permission.
  ownerWritesOnly,
  // Data files of the data folder, shared by every account: files without a
  // stored mode get 0666, new folders 0777 (less the umask).
  sharedData,
};

// The mode an unpacked regular file ends with: the stored mode bits without
// set-id and sticky bits (see `UnpackedAccess` for entries without one, and
// for group and others' write permission).
mode_t extractedFileMode(std::uint32_t attributes, UnpackedAccess access);

}  // namespace corvalynth
