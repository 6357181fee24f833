// The main of the test programs, in place of GoogleTest's.
#include "tests/support/SandboxedMain.h"

int main(int argc, char** argv) {
  return corvalynth::test::runTestsInSandbox(argc, argv);
}
