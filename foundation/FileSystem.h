#pragma once

#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>

namespace corvalynth {

// Copies a file or folder tree. Symbolic links are copied as links, never
// followed below the top; set-user-id, set-group-id and sticky bits are not
// copied. An existing target file is kept with `skipExisting`, otherwise it
// stops the copy with the file-exists error. The first error ends the copy.
void copyPath(const std::string& source, const std::string& target, boost::system::error_code& error,
              bool skipExisting);

// How many times the parent can be taken before the path is empty:
// "/Library/Audio" is 2, "/" is 0, "/Library/" is 2.
unsigned countPathElements(std::string path);

// The path relative to base after resolving both; empty on failure, and with
// `refuseOutside` also when the result would leave the base.
std::string relativePath(std::string base, std::string path, bool refuseOutside);

// Adds read, write and execute for everybody, keeping every other bit.
// Symbolic links are left alone, and a set-user-id or set-group-id file only
// gets read and execute for everybody. relaxPermissions logs a failure as a
// warning; tryRelaxPermissions reports it through `error`.
void relaxPermissions(const std::string& path);
void tryRelaxPermissions(const std::string& path, boost::system::error_code& error);
// The same for a whole tree, never descending into symbolic links.
void relaxPermissionsRecursive(const std::string& path, boost::system::error_code& error);

// Reads from an open descriptor until `size` bytes or the end, whichever
// comes first (retrying interrupted reads); returns what was read.
std::string readUpTo(int fd, std::size_t size);

// One plain file name: not empty, not "." or "..", no "/" and no NUL.
bool isPlainFileName(std::string_view name);

}  // namespace corvalynth
