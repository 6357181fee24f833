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

}  // namespace corvalynth
