#pragma once

#include <sys/types.h>

#include <string>

#include "foundation/files/FileDescriptor.h"

namespace corvalynth {

// The files that DataFolderLock takes its lock on.
//
// The machine's lock file is root's: ".installations.lock" in the data
// folder, a regular file of root's (or of the data folder's owner, as in the
// sandbox) with one link and mode 0600, so that no other account can open it,
// let alone lock it. Root's runs and the privileged copies take it. An
// ordinary account's runs take their own lock file instead, in the account's
// folder (AccountFolder.h), and leave the machine's to their privileged copy.

// Whether the runs of `account` take the machine's lock file themselves: root,
// and in the sandbox everyone.
bool takesMachineLockItself(uid_t account);

std::string machineLockFilePath();
std::string accountLockFilePath();

// Opens the machine's lock file read-only, without following a link and
// without blocking, and judges it as opened. When it is missing it is made;
// whatever else stands at its name (another account's file, FIFO, link or
// folder, a file others may open, a second name of a file) is first renamed
// aside, unentered, and logged. Throws std::system_error: ENOENT when there
// is no data folder.
FileDescriptor openMachineLockFile();

// Whether the open file is still the one at the machine's lock file's name:
// after its lock is granted, a lock file another run has moved aside
// meanwhile serialises nothing.
bool isMachineLockFileInPlace(int fd);

// Opens the account's own lock file (0600), making it and the account's
// folder when missing. Throws std::system_error.
FileDescriptor openAccountLockFile();

}  // namespace corvalynth
