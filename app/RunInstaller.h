#pragma once

#include <string>
#include <vector>

namespace corvalynth {

// The installer role of the program: takes the single-instance lock, sets up
// the services and the data folder, runs the self-update, then the unattended
// installer ("--quiet") or the windowed one. Returns the exit code: 0 normal
// end, 1 the unattended mode failed, 2 start-up ended after the self-update,
// -1 a fatal error.
int runInstaller(const std::vector<std::wstring>& arguments);

// The per-user data folder of older versions:
// "<home>/Library/Application Support/corvaLynth/".
std::string oldDataFolderPath();

// The file that marks the old data folder as merged into the data folder, so
// that files deleted since are not brought back by a later start.
std::string oldDataFolderMarkerPath();

}  // namespace corvalynth
