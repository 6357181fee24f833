// The sandbox root (CORVALYNTH_ROOT) as the demo uses it, run by ordinary
// accounts of the real machine (see RealMachine.h): the account that owns the
// sandbox stands for root in it; another account is a stranger there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

std::vector<std::string> demoRun(const test::AccountSandbox& sandbox) {
  return test::unattendedRun("install", "Echo Lane, Glass Pad, Tide Bank",
                             {"--vst2Path", sandbox.root() + "/usr/local/lib/vst/Corvalynth"});
}

// The README's demo, run by an ordinary account in a sandbox of its own:
// the core, the bank, the support files and the presets are installed, all
// the account's, and the elevation launcher is never asked. Root's own
// sandbox works alike.
TEST_F(RealFolders, TheSandboxsOwnerInstallsTheDemoWithoutAdministratorRights) {
  for (const test::Account* account : {&test::musician(), &test::rootAccount()}) {
    SCOPED_TRACE(account->name);
    const test::AccountSandbox sandbox = test::AccountSandbox::madeBy(*account);
    const std::size_t asked = machine->elevationRequests().size();
    const test::ProgramResult result = machine->run(*account, demoRun(sandbox), sandbox.environment());
    const std::string log = test::readFile(sandbox.data() + "corvaLynth.log");
    EXPECT_EQ(result.exitCode, 0) << result.output << log;
    EXPECT_EQ(machine->elevationRequests().size(), asked) << log;
    for (const std::string& installed :
         {sandbox.data() + "Driftcell.core", sandbox.data() + "banks/TideBank.bank",
          sandbox.data() + "dependencies/CorvaRuntime", sandbox.data() + "presets/echolane/Factory Presets",
          sandbox.root() + "/usr/local/lib/vst3/Corvalynth/GlassPad.vst3",
          sandbox.root() + "/usr/local/lib/vst/Corvalynth/EchoLane.vst"}) {
      const auto ownership = test::ownershipOf(installed);
      ASSERT_TRUE(ownership) << installed << "\n" << result.output << log;
      EXPECT_EQ(ownership->owner, account->uid) << installed;
    }
    EXPECT_EQ(result.output.find("Not writing to the log file"), std::string::npos) << result.output;
    // A second run finds everything in place and intact: nothing to ask for.
    const test::ProgramResult again = machine->run(*account, demoRun(sandbox), sandbox.environment());
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(machine->elevationRequests().size(), asked);
  }
  // Nothing landed in the real folders.
  EXPECT_FALSE(fs::exists("/usr/local/lib/vst3"));
  EXPECT_FALSE(fs::exists(test::kRealDataFolder + "Driftcell.core"));
}

// Another account in someone else's sandbox is told whose it is and ends
// with 1, changing nothing there and asking nobody for rights.
TEST_F(RealFolders, AnotherAccountInSomeonesSandboxIsToldWhoseItIs) {
  const test::AccountSandbox sandbox = test::AccountSandbox::madeBy(test::musician());
  test::runAs(test::musician(), "chmod -R go+rX " + sandbox.top);
  const std::size_t asked = machine->elevationRequests().size();
  const test::ProgramResult result = machine->run(test::secondMusician(), demoRun(sandbox), sandbox.environment());
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("The sandbox root '" + sandbox.root() + "' (CORVALYNTH_ROOT) belongs to the account '" +
                               test::musician().name + "': run the installer as that account"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(machine->elevationRequests().size(), asked);
  EXPECT_FALSE(fs::exists(sandbox.data() + "Driftcell.core"));
  EXPECT_FALSE(fs::exists(sandbox.root() + "/usr"));
}

}  // namespace
}  // namespace corvalynth
