#pragma once

namespace corvalynth::test {

// Runs the program's tests. When CORVALYNTH_ROOT is not set (a test program
// started by hand), the whole run gets a temporary root and home folder of its
// own first, removed at the end, so that no test touches a real folder.
// Where every case must run (CORVALYNTH_REQUIRE_REAL_FOLDER_TESTS=1, as in
// CI), a case that skips fails instead, with its reason; where CTest says the
// cases start no threads (CORVALYNTH_TEST_THREADS=0), one that leaves a thread
// running fails. A case that runs longer than the limit of a case in this
// build ends the program (CaseTimeLimit). A run that selects no case fails.
int runTestsInSandbox(int argc, char** argv);

}  // namespace corvalynth::test
