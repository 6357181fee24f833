// Root's window started with another account's environment (su -c keeps
// it) on the real folders (see RealMachine.h): GTK loads no module from a
// folder that account named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/app/RealMachineWindow.h"
#include "tests/support/TempRoot.h"
#include "tests/support/VirtualDisplay.h"

namespace corvalynth::rootenvironmentwindow {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

// Where the test's GTK module notes each process that loads it.
constexpr char kModuleMarker[] = "/tmp/gtk-module-loaded";

// The test's GTK module, put by `account` into a folder of its own as GTK
// finds modules below GTK_PATH; gives the environment that loads it.
std::vector<std::string> modulePlantedBy(const test::Account& account) {
  const char* build = std::getenv("CORVALYNTH_BUILD_DIR");
  const std::string module = std::string(build ? build : ".") + "/tests/app/libcorvalynth_test_gtk_marker.so";
  const std::string folder = account.home + "/gtk/modules";
  test::runAs(account, "mkdir -p " + folder);
  test::runAs(test::rootAccount(), "cp '" + module + "' " + folder + "/libcorvamarker.so && chown " +
                                       std::to_string(account.uid) + " " + folder + "/libcorvamarker.so");
  return {"GTK_PATH=" + account.home + "/gtk", "GTK_MODULES=corvamarker"};
}

// The account's own window loads its module (so GTK reads the variables as
// the test sets them); root's window, started with the account's
// environment, does not: the module would run as root.
TEST_F(RealFolders, RootsWindowLoadsNoModuleFromAnotherAccountsEnvironment) {
  test::VirtualDisplay display;
  const test::Account& account = test::musician();
  std::vector<std::string> environment = modulePlantedBy(account);
  {
    const auto window = test::startWindow(*machine, account, environment);
    EXPECT_TRUE(window->waitFor("label", "Accept")) << window->diagnostics();
    EXPECT_EQ(test::readFile(kModuleMarker), std::to_string(account.uid) + "\n");
    EXPECT_EQ(window->close(), 0) << window->diagnostics();
  }
  fs::remove(kModuleMarker);
  environment.push_back("HOME=" + account.home);
  const auto window = test::startWindow(*machine, test::rootAccount(), environment);
  EXPECT_TRUE(window->waitFor("label", "Accept")) << window->diagnostics();
  EXPECT_FALSE(fs::exists(kModuleMarker)) << test::readFile(kModuleMarker);
  EXPECT_EQ(window->close(), 0) << window->diagnostics();
}

}  // namespace
}  // namespace corvalynth::rootenvironmentwindow
