#include "tests/app/RealMachine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/Fixtures.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/ScopedGlobal.h"

namespace corvalynth::test {
namespace {

// The mount points of this process's namespace, in the order of the table.
std::vector<std::string> mountPoints() {
  std::ifstream table("/proc/self/mountinfo");
  std::vector<std::string> points;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    points.push_back(point);
  }
  return points;
}

// A set-up that fails half-way (here the server stand-in's start: its
// interpreter ends at once) fails alone: it leaves no mount behind, and the
// next object of the process sets up as if it had never been tried, also
// after several such failures (overlays stack only so deep).
TEST(RealMachineSetUp, AFailedSetUpLeavesTheNextOneWhole) {
  SKIP_UNLESS_ROOT("to make a private mount namespace for the real folders");
  if (const auto reason = RealMachine::unavailableReason()) GTEST_SKIP() << "no private mount namespace: " << *reason;
  const std::vector<std::string> before = mountPoints();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ScopedEnvironment noServer("CORVALYNTH_TEST_PYTHON", "/bin/false");
    EXPECT_THROW(RealMachine{}, std::runtime_error);
    EXPECT_EQ(mountPoints(), before);
  }

  RealMachine machine;
  EXPECT_EQ(readFile("/opt/corvalynth/server.txt"), machine.server().baseUrl() + "\n");
}

}  // namespace
}  // namespace corvalynth::test
