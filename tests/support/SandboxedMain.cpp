#include "tests/support/SandboxedMain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "tests/support/TempRoot.h"

namespace corvalynth::test {

int runTestsInSandbox(int argc, char** argv) {
  std::optional<TempRoot> ownRoot;
  if (!std::getenv("CORVALYNTH_ROOT")) ownRoot.emplace();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace corvalynth::test
