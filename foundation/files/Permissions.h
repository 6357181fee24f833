#pragma once

#include <sys/stat.h>

#include <boost/system/error_code.hpp>
#include <string>

namespace corvalynth {

// Adds read, write and execute for everybody to a folder, and read and write
// to a data file, keeping every other bit. Symbolic links, regular files that
// have an execute, set-user-id or set-group-id bit (code) and regular files
// with more than one name (hard links) are left alone. A failure
// is reported through `error` (relaxPermissions in FileSystem.h logs it).
void tryRelaxPermissions(const std::string& path, boost::system::error_code& error);
// The same for an open file or folder (not an O_PATH descriptor).
void tryRelaxPermissions(int fd, boost::system::error_code& error);
// The same for the data folder's tree, walked through opened folders and
// never into symbolic links. Below `path`, what belongs to an account that
// is not trusted (isTrustedAccount, SafeFiles.h) is left alone, unentered.
// Bundles (folders holding "Contents") and the folders below "dependencies"
// are left as unpacked; "dependencies" itself loses any write access of
// others (it holds code and its markers); of "cache" only the folder itself
// is relaxed; "installer.update" and "server.txt" at the top keep their
// modes. A link on the way to `path` that
// another account planted in a shared folder is refused (ELOOP).
void relaxPermissionsRecursive(const std::string& path, boost::system::error_code& error);
// The same for the entry `name` of the open folder `parent`, which lies at
// `parentPath` (to know the data folder by).
void relaxPermissionsRecursive(int parent, const std::string& parentPath, const std::string& name,
                               boost::system::error_code& error);

// Steps 1 and 2 of relaxing: the new mode when one is needed. Folders get
// read, write and execute for everybody and the sticky bit, data files read
// and write for everybody (0666, never an execute bit); a regular file that
// can be run already (any execute bit) or has a set-user-id or set-group-id
// bit is code and keeps its mode, and so does one with more than one name.
bool relaxedMode(const struct stat& info, mode_t& mode);

// Whether a file is a data file of root's that an earlier version opened to
// every account with all of 0777 (an execute bit too), as relaxing did then:
// a regular file of root's with one name whose mode is exactly 0777 (no
// set-id bit). It counts as the data it was (InstalledCopyCheck.h) until
// root's processes narrow it (narrowWidenedDataFiles).
bool isWidenedDataFile(const struct stat& info);

// Gives the widened data files (isWidenedDataFile) in the open folder
// `folder` and below it 0666, the mode relaxing gives data files now. Only
// root's folders are entered (never a bundle, a folder holding "Contents")
// and only root's files changed, each through a descriptor whose status is
// checked again. For root's processes; the walk goes on after a failure and
// `error` holds the first one.
void narrowWidenedDataFiles(int folder, boost::system::error_code& error);

}  // namespace corvalynth
