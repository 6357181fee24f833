// Root's window on the real folders (see RealMachine.h) installs only
// through folders root alone can change, whatever folder the configuration
// names: the built program on a private X server, driven by real pointer
// clicks at the places of its label map.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/app/RealMachineWindow.h"
#include "tests/support/TempRoot.h"
#include "tests/support/VirtualDisplay.h"

namespace corvalynth::rootwindow {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

// An ordinary account's privileged copy accepts a configuration whose VST3
// folder, in the data folder (open to every account), does not exist yet.
// The account then makes that folder's parent its own, with the VST3 folder
// a link to a system folder. Root's window install of a plug-in makes,
// removes and renames nothing in the system folder, and the run says which
// folder stopped it.
TEST_F(RealFolders, RootsWindowInstallsNothingThroughAFolderAnAccountMadeOnTheWay) {
  test::VirtualDisplay display;
  const test::Account& account = test::musician();
  const test::ProgramResult first = machine->run(account, test::unattendedRun("install", "Echo Lane"));
  ASSERT_EQ(first.exitCode, 0) << first.output << machine->log();
  const std::string place = test::kRealDataFolder + "A-place";
  const std::string draft = account.home + "/.cache/corvalynth/configuration";
  test::writeFile(draft, "{\"vst3_enabled\": \"true\", \"vst3_path\": \"" + place + "/vst3\"}\n");
  ASSERT_EQ(::chown(draft.c_str(), account.uid, account.uid), 0);
  const auto replies =
      machine->sendToPrivilegedCopy(account, {{"copy", draft, test::kRealDataFolder + "corvaLynth.conf"}});
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_TRUE(replies[0].success) << replies[0].message;
  test::runAs(account, "mkdir " + place + " && ln -s /etc/cron.d " + place + "/vst3");
  fs::create_directories("/etc/cron.d/.GlassPad.vst3.replaced");
  const std::vector<std::string> before = test::entriesBelow("/etc/cron.d");

  const auto window = test::startWindow(*machine, test::rootAccount());
  const auto installButton = test::chooseToInstall(*window, "Glass Pad");
  ASSERT_TRUE(installButton) << window->diagnostics();
  const std::string refusal =
      "'" + place + "' on its way is not root's alone: another account owns it or may change it.";
  EXPECT_TRUE(window->clickUntil(*installButton, [&] { return machine->log().find(refusal) != std::string::npos; }))
      << window->diagnostics();
  window->screenshot("real-folders-root-refused");
  EXPECT_EQ(test::entriesBelow("/etc/cron.d"), before);
  EXPECT_EQ(window->close(), 0) << window->diagnostics();
}

}  // namespace
}  // namespace corvalynth::rootwindow
