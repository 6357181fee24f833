#include "tests/support/SandboxedMain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/TempRoot.h"

namespace corvalynth::test {

namespace {

// Whether every case must run (CORVALYNTH_REQUIRE_REAL_FOLDER_TESTS=1, set by
// CI, which runs as root on a machine with everything the set-up installs):
// a case that cannot run there is a fault of the machine or of the test.
bool everyCaseMustRun() {
  const char* setting = std::getenv("CORVALYNTH_REQUIRE_REAL_FOLDER_TESTS");
  return setting && std::string(setting) == "1";
}

// Turns a skipped case into a failed one. Listeners hear of a case's end in
// the reverse order of the list: appended after the result printer, this one
// comes first, and the printer reports the case failed (never "[  SKIPPED ]",
// which CTest would take for a skip whatever the exit code).
class SkipFails : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& info) override {
    const ::testing::TestResult& result = *info.result();
    if (!result.Skipped()) return;
    std::string reason;
    for (int i = 0; i < result.total_part_count(); ++i) {
      if (result.GetTestPartResult(i).skipped()) reason += result.GetTestPartResult(i).message();
    }
    ADD_FAILURE_AT(info.file(), info.line())
        << "Skipped where every case must run (CORVALYNTH_REQUIRE_REAL_FOLDER_TESTS=1): " << reason;
  }
};

}  // namespace

int runTestsInSandbox(int argc, char** argv) {
  std::optional<TempRoot> ownRoot;
  if (!std::getenv("CORVALYNTH_ROOT")) ownRoot.emplace();
  ::testing::InitGoogleTest(&argc, argv);
  if (everyCaseMustRun()) ::testing::UnitTest::GetInstance()->listeners().Append(new SkipFails);
  return RUN_ALL_TESTS();
}

}  // namespace corvalynth::test
