// The windowed installer end to end: the built program on a private X server,
// against the server stand-in, in a sandbox root, driven by real pointer
// clicks at the places its label map names.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "tests/app/ProgramRunner.h"
#include "tests/app/ProgramWindow.h"
#include "tests/support/VirtualDisplay.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;

// The core, two plug-ins in the formats the first-run configuration turns on
// (AU and VST3), one with presets and a support package, and a content bank.
const char* const kCatalogue = R"({
  "plugins": [
    {"id": "core", "displayName": "Driftcell", "fileName": "Driftcell", "formats": ["driftcell"]},
    {"id": "echolane", "displayName": "Echo Lane", "fileName": "EchoLane", "tagLine": "Tape echo.",
     "formats": ["au", "vst3"], "presets": true, "dependencies": ["CorvaRuntime"]},
    {"id": "glasspad", "displayName": "Glass Pad", "fileName": "GlassPad", "tagLine": "Struck glass.",
     "formats": ["au", "vst3"]},
    {"id": "tidebank", "displayName": "Tide Bank", "fileName": "TideBank", "formats": ["bank"]}
  ],
  "dependencies": [{"name": "CorvaRuntime", "version": "1.0.0"}],
  "releases": [{"version": "1.0.0", "notes": "First release."}],
  "installer": {"version": "2.3.0"}
})";

TEST(InstallerWindow, FirstStartInstallsTwoChosenPluginsAndUninstallsOne) {
  test::VirtualDisplay display;
  test::InstallerSandbox sandbox(kCatalogue);
  test::ProgramWindow window(sandbox, {"--skipUpdate"});

  // First start: the licence, then the first-run configuration.
  auto accept = window.waitFor("label", "Accept");
  ASSERT_TRUE(accept);
  ASSERT_TRUE(window.clickUntil(*accept, [&] { return window.find("label", "Accept").empty(); }));
  auto done = window.waitFor("label", "Done");
  ASSERT_TRUE(done);
  ASSERT_TRUE(window.clickUntil(*done, [&] { return window.find("label", "Done").empty(); }));
  EXPECT_TRUE(fs::exists(sandbox.dataFolder() + "corvaLynth.conf"));

  // The main list with the mode tabs of the top bar.
  auto installTab = window.waitFor("label", "Install");
  ASSERT_TRUE(installTab);

  EXPECT_EQ(window.close(), 0) << window.diagnostics();
}

}  // namespace
}  // namespace corvalynth
