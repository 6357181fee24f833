// Root's window started with another account's environment (su -c keeps
// it) on the real folders (see RealMachine.h): GTK loads no module from a
// folder that account named, and the window reads nothing of the account's
// files (style sheets, settings, locales, character set modules, time
// zones, fonts).
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/app/RealMachineWindow.h"
#include "tests/app/SyscallTrace.h"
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

// Root's window started with every variable of the account's that names
// its files for GTK, GIO, GDK-pixbuf, fontconfig or the C library (each
// file in place) looks at nothing in the account's home.
TEST_F(RealFolders, RootsWindowReadsNothingOfAnotherAccountsEnvironment) {
  if (!fs::exists(test::kStrace)) GTEST_SKIP() << test::kStrace << " is missing";
  test::VirtualDisplay display;
  const test::Account& account = test::musician();
  const std::string& home = account.home;
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"config/gtk-3.0/gtk.css", "* { color: red; }\n"},
           {"config/gtk-3.0/settings.ini", "[Settings]\ngtk-theme-name=Mine\n"},
           {"share/themes/Mine/gtk-3.0/gtk.css", "* { color: red; }\n"},
           {"locale/xx/LC_CTYPE", "not a locale\n"},
           {"gconv/gconv-modules", "module INTERNAL MINE// mine 1\n"},
           {"gio/giomodule.cache", "\n"},
           {"cache/.keep", ""},
           {"data/.keep", ""},
           {"tz", "not a time zone\n"},
           {"fonts.conf", "<fontconfig/>\n"},
           {"loaders.cache", "\n"}}) {
    test::writeFile(home + "/" + name, content);
  }
  test::runAs(test::rootAccount(), "chown -R " + std::to_string(account.uid) + " " + home);
  std::vector<std::string> environment = modulePlantedBy(account);
  for (const std::string& variable : std::vector<std::string>{
           "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "XDG_CONFIG_DIRS=" + home + "/config",
           "XDG_DATA_DIRS=" + home + "/share", "XDG_DATA_HOME=" + home + "/data",
           "XDG_CACHE_HOME=" + home + "/cache", "XDG_STATE_HOME=" + home + "/data",
           "XDG_RUNTIME_DIR=" + home + "/cache", "GTK_DATA_PREFIX=" + home, "GTK_EXE_PREFIX=" + home,
           "GTK_THEME=Mine", "GIO_EXTRA_MODULES=" + home + "/gio", "GDK_PIXBUF_MODULE_FILE=" + home + "/loaders.cache",
           "FONTCONFIG_FILE=" + home + "/fonts.conf", "LOCPATH=" + home + "/locale",
           "LC_ALL=" + home + "/locale/xx", "GCONV_PATH=" + home + "/gconv", "TZ=:" + home + "/tz"}) {
    environment.push_back(variable);
  }
  const std::vector<std::string> desktop = test::desktopEnvironment();
  environment.insert(environment.end(), desktop.begin(), desktop.end());
  environment.push_back("ASAN_OPTIONS=" + test::sanitizerOptionsUnderTracer());
  const std::string output = "/tmp/roots-window-files";
  std::vector<std::string> command{test::kStrace, "-f", "-qq", "-e", "trace=%file", "-o", output};
  for (const std::string& word :
       machine->commandAs(test::rootAccount(), test::RealMachine::executable(), {"--skipUpdate"}, environment)) {
    command.push_back(word);
  }
  {
    test::ProgramWindow window(command, test::kRealWindowLabelMap, [this] { return machine->log(); });
    EXPECT_TRUE(window.waitFor("label", "Accept")) << window.diagnostics();
    EXPECT_EQ(window.close(), 0) << window.diagnostics();
  }
  const test::SyscallTrace trace = test::SyscallTrace::read(output);
  // The command line itself names the home: only what the program looks at counts.
  const std::size_t started = trace.find({"execve(\"" + test::RealMachine::executable()});
  ASSERT_NE(started, std::string::npos);
  ASSERT_NE(trace.find({"gtk"}, started), std::string::npos) << "traced";
  for (std::size_t line = started + 1; line < trace.lines.size(); ++line) {
    EXPECT_EQ(trace.lines[line].find(home + "/"), std::string::npos) << trace.lines[line];
  }
  EXPECT_FALSE(fs::exists(kModuleMarker));
}

}  // namespace
}  // namespace corvalynth::rootenvironmentwindow
