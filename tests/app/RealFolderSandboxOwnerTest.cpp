// The sandbox root (CORVALYNTH_ROOT) as the demo uses it, run by ordinary
// accounts of the real machine (see RealMachine.h): the account that owns the
// sandbox stands for root in it; another account is a stranger there, and so
// is root where root alone does not own it. The privileged copy that serves
// an account takes none from that account.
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

// A sandbox root an account made of links: its data folder leads into
// "/etc/cron.d" and its default VST3 folder into "/etc/cron.daily", folders of
// root's. A script of the account's lies in its cache folder, which its
// privileged copy may read from.
test::AccountSandbox sandboxOfLinks(const test::Account& account) {
  const test::AccountSandbox sandbox{"/tmp/links-of-" + account.name};
  test::runAs(account, "mkdir -p " + sandbox.root() + "/tmp " + sandbox.root() + "/opt " + sandbox.root() +
                           "/usr/local/lib/vst3 " + sandbox.home() + " " + account.home +
                           "/.cache/corvalynth && ln -s /etc/cron.d " + sandbox.root() +
                           "/opt/corvalynth && ln -s /etc/cron.daily " + sandbox.root() +
                           "/usr/local/lib/vst3/Corvalynth && printf \"#!/bin/sh\\ntouch /tmp/owned\\n\" > " +
                           account.home + "/.cache/corvalynth/evil && chmod 0755 " + account.home +
                           "/.cache/corvalynth/evil");
  return sandbox;
}

// What a run could change in root's folders that the sandbox of links leads to.
std::vector<std::string> cronFoldersAsTheyAre() {
  std::vector<std::string> entries;
  for (const char* folder : {"/etc/cron.d", "/etc/cron.daily"}) {
    const std::vector<std::string> below = test::entriesBelow(folder);
    entries.insert(entries.end(), below.begin(), below.end());
    const auto itself = test::ownershipOf(folder);
    entries.push_back(std::string(folder) + " " +
                      (itself ? std::to_string(itself->owner) + " " + std::to_string(itself->mode) : "gone"));
  }
  return entries;
}

// A sandbox root is for an account's own runs. A privileged copy that a
// launcher started with the account's whole environment takes none from it:
// with CORVALYNTH_ROOT naming the account's sandbox of links into
// "/etc/cron.d", or "/" (where a copy would take no lock of the machine's),
// it refuses to start and says why, and nothing changes.
TEST_F(RealFolders, APrivilegedCopyTakesNoSandboxRootFromTheAccountsEnvironment) {
  const test::Account& account = test::musician();
  const test::AccountSandbox links = sandboxOfLinks(account);
  const std::vector<std::string> cron = cronFoldersAsTheyAre();
  for (const std::string& sandboxRoot : {links.root(), std::string("/")}) {
    SCOPED_TRACE(sandboxRoot);
    const std::string placed = sandboxRoot == "/" ? "" : sandboxRoot;
    const test::ProgramResult result = machine->runChannelProbe(
        account,
        {{"copy", account.home + "/.cache/corvalynth/evil", placed + test::kRealVst3Folder + "evil"},
         {"create", placed + test::kRealDataFolder + "banks"}},
        {},
        {"CORVALYNTH_ROOT=" + sandboxRoot, "HOME=" + links.home(),
         "CORVALYNTH_ELEVATION_LAUNCHER=" + test::RealMachine::environmentKeepingLauncher()});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("Refusing to serve the account '" + account.name + "' with the sandbox root '" +
                                 sandboxRoot + "' (CORVALYNTH_ROOT) of its environment"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("success"), std::string::npos) << result.output;
  }
  EXPECT_EQ(cronFoldersAsTheyAre(), cron);
  EXPECT_FALSE(fs::exists(test::kRealDataFolder + "banks"));
  EXPECT_FALSE(fs::exists(test::kRealVst3Folder));
}

// Root's runs honour a sandbox root only where root alone owns it and every
// folder on its way, judged as root's folders are: in an account's sandbox
// of links, or below a folder that others may write, root is a stranger
// like any other account. It ends with 1 and says so, and nothing is made
// or opened up, not even for the log. (Root's own sandbox works:
// TheSandboxsOwnerInstallsTheDemoWithoutAdministratorRights.)
TEST_F(RealFolders, RootHonoursOnlyASandboxRootThatRootAloneOwns) {
  const test::AccountSandbox links = sandboxOfLinks(test::musician());
  const test::AccountSandbox belowOpenFolder{"/tmp/open/sandbox"};
  test::runAs(test::rootAccount(), "mkdir -m 0777 /tmp/open && mkdir -p " + belowOpenFolder.home());
  const std::vector<std::string> cron = cronFoldersAsTheyAre();
  const struct {
    test::AccountSandbox sandbox;
    std::string refusal;
  } cases[] = {
      {links, "The sandbox root '" + links.root() + "' (CORVALYNTH_ROOT) belongs to the account '" +
                  test::musician().name +
                  "': run the installer as that account, or give this account a sandbox root of its own."},
      {belowOpenFolder, "The sandbox root '" + belowOpenFolder.root() +
                            "' (CORVALYNTH_ROOT) is not root's alone: another account may change '/tmp/open' on its "
                            "way. Give this account a sandbox root of its own."},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.sandbox.root());
    const test::ProgramResult result =
        machine->run(test::rootAccount(), demoRun(refused.sandbox), refused.sandbox.environment());
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find(refused.refusal), std::string::npos) << result.output;
  }
  EXPECT_EQ(cronFoldersAsTheyAre(), cron);
  EXPECT_FALSE(fs::exists(belowOpenFolder.root()));
  EXPECT_TRUE(machine->elevationRequests().empty());
}

}  // namespace
}  // namespace corvalynth
