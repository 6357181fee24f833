// What other accounts made in the shared folders, on the real folders (see
// RealMachine.h).
#include <gtest/gtest.h>

#include <string>

#include "tests/app/RealMachine.h"

namespace corvalynth::foreignnames {
namespace {

using test::RealFolders;

const std::string& kData = test::kRealDataFolder;
const std::string kPresets = kData + "presets";
const std::string kPluginPresets = kPresets + "/echolane";

// In root's shared presets folders root's factory presets, and another
// account's own presets, are as expected: an ordinary account's start leaves
// them as they are without a word in the log.
TEST_F(RealFolders, AnAccountsStartPassesOthersPresetsByWithoutAWord) {
  const test::ProgramResult installed = machine->run(test::rootAccount(), test::unattendedRun("install", "Echo Lane"));
  ASSERT_EQ(installed.exitCode, 0) << installed.output << machine->log();
  test::runAs(test::secondMusician(), "mkdir \"" + kPluginPresets + "/User Presets\"");

  const test::ProgramResult result = machine->run(test::musician(), test::unattendedRun("install", "Echo Lane"));
  ASSERT_EQ(result.exitCode, 0) << result.output << machine->log();
  EXPECT_EQ(machine->log().find("Leaving the permissions of '" + kPresets), std::string::npos) << machine->log();
}

}  // namespace
}  // namespace corvalynth::foreignnames
