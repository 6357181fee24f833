#pragma once

namespace corvalynth::test {

// Runs the program's tests. When CORVALYNTH_ROOT is not set (a test program
// started by hand), the whole run gets a temporary root and home folder of its
// own first, removed at the end, so that no test touches a real folder.
int runTestsInSandbox(int argc, char** argv);

}  // namespace corvalynth::test
