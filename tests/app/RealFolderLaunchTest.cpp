// What the elevation launcher is given to start (the program its prompt names
// to the administrator) on the real folders (see RealMachine.h).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <cstdlib>

#include "tests/app/RealMachine.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

// The account's own build in its home and a bundle in a folder of root's are
// given to the launcher by the real path of their executable. The
// installer's copy in the data folder, and a bundle of root's in a host's
// plug-in folder, which another account's privileged copy could replace, are
// given as the file that runs. A bundle in a folder
// that others may change is not started at all. Each run installs or
// uninstalls, which needs the privileged copy.
TEST_F(RealFolders, TheLauncherIsGivenTheProgramsPathWhereOnlyTheAccountOrRootCanChangeIt) {
  const test::Account& account = test::musician();
  const std::string owner = std::to_string(account.uid);
  const std::string own = account.home + "/build/Corvalynth Installer.app";
  test::copyBundle(test::RealMachine::bundle(), own);
  ASSERT_EQ(std::system(("chown -R " + owner + ":" + owner + " '" + account.home + "/build'").c_str()), 0);
  const std::string copy = test::kRealDataFolder + "Corvalynth Installer.app";
  test::copyBundle(test::RealMachine::bundle(), copy);
  const std::string inPluginFolder = "/usr/local/lib/vst/Tools/Corvalynth Installer.app";
  test::copyBundle(test::RealMachine::bundle(), inPluginFolder);
  const std::string shared = "/tmp/shared/Corvalynth Installer.app";
  test::copyBundle(test::RealMachine::bundle(), shared);
  ASSERT_EQ(std::system(("chown -R " + owner + ":" + owner + " '" + shared + "'").c_str()), 0);
  ASSERT_EQ(::chmod("/tmp/shared", 0777), 0);

  struct Case {
    std::string bundle;
    const char* action;
    std::string named;  // empty: the launcher is not asked
  };
  const Case cases[] = {
      {own, "install", test::bundleExecutable(own)},
      {test::RealMachine::bundle(), "uninstall", test::RealMachine::executable()},
      {copy, "install", "/proc/self/fd/3"},
      {inPluginFolder, "uninstall", "/proc/self/fd/3"},
      {shared, "install", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bundle);
    const auto [result, named] = machine->runBundle(account, c.bundle, test::unattendedRun(c.action, "Echo Lane"));
    if (c.named.empty()) {
      EXPECT_NE(result.exitCode, 0) << result.output;
      EXPECT_NE(machine->log().find("Launch failed: '/tmp/shared' could be changed by another account"),
                std::string::npos)
          << machine->log();
      EXPECT_EQ(named, std::vector<std::string>{});
    } else {
      EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
      EXPECT_EQ(named, std::vector<std::string>{c.named}) << machine->log();
    }
  }
}

}  // namespace
}  // namespace corvalynth
