// The program entry; it grows with the run function.
#include <optional>

#include "privileged/CommandClientProcess.h"

int main(int argc, char** argv) {
  // The privileged command client started by the installer: nothing else runs.
  if (const std::optional<int> code = corvalynth::runCommandClientRole(argc, argv)) return *code;
  return 0;
}
