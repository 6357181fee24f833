#pragma once

#include <boost/system/error_code.hpp>
#include <string>

namespace corvalynth {

// What in the data folder holds code that every account runs, and so has one
// owner, root: the folders "banks" and "dependencies" with everything in
// them, and the core's bundle (a ".core" bundle directly in the data folder)
// with its staging names (".Driftcell.core.installing", ".replaced",
// ".removing"). The data folder itself is open to every account, so a file
// command on such a path is never run by an ordinary account's own process:
// the privileged copy runs it.
bool isRootOwnedPath(const std::string& path);

// Run by root before a command that writes below "banks" or "dependencies":
// the folder is made 0755 when missing, and one that is not root's (or that
// others may write, or that is no folder) is renamed aside, unentered, and
// made anew, so that nothing goes into a folder another account controls.
// Does nothing for other paths or when this process is not root.
void claimRootOwnedFolderOf(const std::string& path, boost::system::error_code& error);

}  // namespace corvalynth
