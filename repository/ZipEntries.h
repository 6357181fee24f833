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
// The mode an unpacked regular file ends with: the stored mode bits (0666
// when none are stored), without set-id and sticky bits, and without write
// permission for group and others when `ownerWritesOnly`.
mode_t extractedFileMode(std::uint32_t attributes, bool ownerWritesOnly);

}  // namespace corvalynth
