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

// The core, two plug-ins in AU (no host here loads it: never offered), VST2
// and VST3, one with presets and a support package, and a content bank.
const char* const kCatalogue = R"({
  "plugins": [
    {"id": "core", "displayName": "Driftcell", "fileName": "Driftcell", "formats": ["driftcell"]},
    {"id": "echolane", "displayName": "Echo Lane", "fileName": "EchoLane", "tagLine": "Tape echo.",
     "formats": ["au", "vst2", "vst3"], "presets": true, "dependencies": ["CorvaRuntime"]},
    {"id": "glasspad", "displayName": "Glass Pad", "fileName": "GlassPad", "tagLine": "Struck glass.",
     "formats": ["au", "vst2", "vst3"]},
    {"id": "tidebank", "displayName": "Tide Bank", "fileName": "TideBank", "formats": ["bank"]}
  ],
  "dependencies": [{"name": "CorvaRuntime", "version": "1.0.0"}],
  "releases": [{"version": "1.0.0", "notes": "First release."}],
  "installer": {"version": "2.3.0"}
})";

// The bundles a plug-in of the catalogue leaves in the default folders.
std::vector<std::string> bundlesOf(const test::InstallerSandbox& sandbox, const std::string& fileName) {
  return {sandbox.root().path("usr/local/lib/vst/Corvalynth/" + fileName + ".vst"),
          sandbox.root().path("usr/local/lib/vst3/Corvalynth/" + fileName + ".vst3")};
}

bool allInstalled(const std::vector<std::string>& bundles) {
  for (const std::string& bundle : bundles) {
    if (!fs::is_directory(bundle)) return false;
  }
  return true;
}

bool noneLeft(const std::vector<std::string>& bundles) {
  for (const std::string& bundle : bundles) {
    if (fs::exists(bundle)) return false;
  }
  return true;
}

// Texts in the row of the top bar's tabs, and texts well below it (the
// button bar at the foot of the main list).
auto inRowOf(const test::MappedText& tab) {
  return [tab](const test::MappedText& entry) { return entry.y > tab.y - 5 && entry.y < tab.y + 5; };
}
auto below(const test::MappedText& tab) {
  return [tab](const test::MappedText& entry) { return entry.y > tab.y + 100; };
}

TEST(InstallerWindow, FirstStartInstallsTwoChosenPluginsAndUninstallsOne) {
  test::VirtualDisplay display;
  test::InstallerSandbox sandbox(kCatalogue);
  test::ProgramWindow window(sandbox, {"--skipUpdate"});

  // First start: the licence, then the first-run configuration.
  auto accept = window.waitFor("label", "Accept");
  ASSERT_TRUE(accept);
  ASSERT_TRUE(window.clickUntil(*accept, [&] { return window.find("label", "Accept").empty(); }));
  // It names the Linux folders and offers VST and VST3 only; VST is ticked here.
  ASSERT_TRUE(window.waitFor("label", "VST3 plugins are installed in /usr/local/lib/vst3/Corvalynth"));
  const auto vst = window.waitFor("label", "VST");
  ASSERT_TRUE(vst);
  ASSERT_TRUE(window.clickUntil(
      *vst, [&] { return !window.find("label", "VST plugins are installed in /usr/local/lib/vst/Corvalynth").empty(); }));
  EXPECT_TRUE(window.find("label", "AU").empty());
  EXPECT_TRUE(window.find("label", "AAX").empty());
  auto done = window.waitFor("label", "Done");
  ASSERT_TRUE(done);
  ASSERT_TRUE(window.clickUntil(*done, [&] { return window.find("label", "Done").empty(); }));
  EXPECT_TRUE(fs::exists(sandbox.dataFolder() + "corvaLynth.conf"));

  // The main list. The Install tab selects every plug-in that can be
  // installed; "none" clears that, and a click on each of two tiles picks them.
  const auto updateTab = window.waitFor("label", "Update");
  ASSERT_TRUE(updateTab);
  ASSERT_TRUE(window.waitFor("label", "Echo Lane"));
  const auto installTab = window.waitFor("label", "Install", inRowOf(*updateTab));
  ASSERT_TRUE(installTab);
  ASSERT_TRUE(window.clickUntil(*installTab, [&] { return !window.find("link", "selectNone").empty(); }));
  const auto none = window.waitFor("link", "selectNone");
  ASSERT_TRUE(none);
  const auto shows = [&](const std::string& text) {
    return [&window, text] { return !window.find("label", text).empty(); };
  };
  const auto gone = [&](const std::string& text) {
    return [&window, text] { return window.find("label", text).empty(); };
  };
  ASSERT_TRUE(window.clickUntil(*none, shows("Select plugins to install.")));
  ASSERT_TRUE(window.clickUntil(*window.waitFor("label", "Echo Lane"), shows("1 plugins selected for installation.")));
  ASSERT_TRUE(window.clickUntil(*window.waitFor("label", "Glass Pad"), shows("2 plugins selected for installation.")));

  const auto installButton = window.waitFor("label", "Install", below(*updateTab));
  ASSERT_TRUE(installButton);
  ASSERT_TRUE(window.clickUntil(*installButton, gone("2 plugins selected for installation.")));
  ASSERT_TRUE(window.waitFor("label", "Done!"));
  const std::vector<std::string> echoLane = bundlesOf(sandbox, "EchoLane");
  const std::vector<std::string> glassPad = bundlesOf(sandbox, "GlassPad");
  const std::string core = sandbox.dataFolder() + "Driftcell.core";
  EXPECT_TRUE(allInstalled(echoLane)) << window.diagnostics();
  EXPECT_TRUE(allInstalled(glassPad)) << window.diagnostics();
  EXPECT_TRUE(fs::is_directory(core)) << "the core comes with the first plug-ins";
  EXPECT_FALSE(fs::exists(sandbox.root().path("usr/local/lib/au")));
  EXPECT_FALSE(fs::exists(sandbox.root().path("Library")));

  // Uninstall: the selection starts empty; one tile picked, its files go.
  const auto uninstallTab = window.waitFor("label", "Uninstall", inRowOf(*updateTab));
  ASSERT_TRUE(uninstallTab);
  ASSERT_TRUE(window.clickUntil(*uninstallTab, shows("Select plugins to uninstall.")));
  ASSERT_TRUE(window.clickUntil(*window.waitFor("label", "Glass Pad"), shows("1 plugins selected for uninstallation.")));
  const auto uninstallButton = window.waitFor("label", "Uninstall", below(*updateTab));
  ASSERT_TRUE(uninstallButton);
  ASSERT_TRUE(window.clickUntil(*uninstallButton, gone("1 plugins selected for uninstallation.")));
  ASSERT_TRUE(window.waitFor("label", "Done!"));
  EXPECT_TRUE(noneLeft(glassPad)) << window.diagnostics();
  EXPECT_TRUE(allInstalled(echoLane)) << "the other plug-in stays";
  EXPECT_TRUE(fs::is_directory(core)) << "the core stays while a plug-in needs it";

  EXPECT_EQ(window.close(), 0) << window.diagnostics();
}

}  // namespace
}  // namespace corvalynth
