// The test program is also the command client that its own CommandClient
// starts (a copy of the running executable, like the installer's), so its
// entry dispatches that role first. This main takes the place of GoogleTest's.
#include <gtest/gtest.h>

#include "privileged/CommandClientProcess.h"

int main(int argc, char** argv) {
  if (const std::optional<int> code = corvalynth::runCommandClientRole(argc, argv)) return *code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
