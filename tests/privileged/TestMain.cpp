// The test program is also the command client that its own CommandClient
// starts (a copy of the running executable, like the installer's), so its
// entry dispatches that role first. This main takes the place of GoogleTest's.
#include "privileged/CommandClientProcess.h"
#include "tests/support/SandboxedMain.h"

int main(int argc, char** argv) {
  if (const std::optional<int> code = corvalynth::runCommandClientRole(argc, argv)) return *code;
  return corvalynth::test::runTestsInSandbox(argc, argv);
}
