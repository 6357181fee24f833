#pragma once

#include <string>

namespace corvalynth::test {

// Keeps GIO and GTK away from the real account: the user's data,
// configuration and cache folders lie in a temporary folder of this test
// program, without the system's configuration folders, and there is no session
// or accessibility bus; settings stay in memory and files are local only. Set
// up once for the whole program before its first test, since GLib reads these
// folders only once per process.
struct DesktopSandbox {
  std::string dataHome;
  std::string configHome;
};

const DesktopSandbox& desktopSandbox();

}  // namespace corvalynth::test
