#pragma once

#include <string>
#include <vector>

namespace corvalynth::test {

// Runs a program (no shell) with the current environment and waits for it;
// returns its exit code, or 128 + signal when a signal ended it.
int runProcess(const std::vector<std::string>& argv);

// Starts a program without waiting; returns its pid.
int startProcess(const std::vector<std::string>& argv);
// Waits for a started program; the same result as runProcess.
int waitProcess(int pid);

}  // namespace corvalynth::test
