/*
 * Registers a GoogleTest global environment that, before the first test, makes a temporary folder
 * and points the user's data, config and cache folders, the system config folders, the session
 * bus, the settings backend and GIO's back ends at it or at inert values. After the last test, it
 * removes that folder again. The data and config paths land in a file-local DesktopSandbox, which
 * desktopSandbox() hands out by const reference. Its fields stay empty until SetUp has run.
 */
#include "tests/desktop/gtk/DesktopSandbox.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <stdexcept>

namespace corvalynth::test {

namespace {

DesktopSandbox sandbox;

class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (boost::filesystem::temp_directory_path() / "corvalynth-desktop-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is
    // passed and then kept as base_.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    const std::string home = base_ + "/desktop/home";
    sandbox.dataHome = home + "/.local/share";
    sandbox.configHome = home + "/.config";
    boost::filesystem::create_directories(sandbox.dataHome);
    boost::filesystem::create_directories(sandbox.configHome);
    setenv("XDG_DATA_HOME", sandbox.dataHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", sandbox.configHome.c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    // SetUp never creates this folder, so GLib finds no system configuration to read.
    setenv("XDG_CONFIG_DIRS", (home + "/no-system-config").c_str(), 1);
    // Nothing here creates this socket, so any attempt to reach a session bus fails rather than
    // finding another one.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + "/no-session-bus").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GIO_USE_VFS", "local", 1);
    setenv("GIO_USE_VOLUME_MONITOR", "unix", 1);
    // GLib takes the home folder once per process, while each test's sandbox
    // root brings a HOME of its own that goes with the test: take this one.
    const char* testHome = std::getenv("HOME");
    const std::string savedHome = testHome ? testHome : "";
    setenv("HOME", home.c_str(), 1);
    // Calling these while HOME points into the sandbox fixes GLib's home and data folders now;
    // HOME is then put back, or unset if it was unset.
    g_get_home_dir();
    g_get_user_data_dir();
    if (testHome) setenv("HOME", savedHome.c_str(), 1); else unsetenv("HOME");
  }

  void TearDown() override {
    boost::system::error_code ignored;
    // Errors are ignored so that a folder already gone or partly undeletable cannot throw from
    // teardown.
    boost::filesystem::remove_all(base_, ignored);
  }

 private:
  std::string base_;
};

// Registered during static initialization, so the environment exists before any test runs;
// GoogleTest takes ownership of it.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

}  // namespace

const DesktopSandbox& desktopSandbox() {
  return sandbox;
}

}  // namespace corvalynth::test
