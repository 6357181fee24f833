// The windowed installer end to end: the built program on a private X server,
// against the server stand-in, in a sandbox root, driven by real pointer
// clicks at the places its label map names.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <optional>

#include "tests/app/ProgramRunner.h"
#include "tests/app/ProgramWindow.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/XWindows.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;

// From the middle of the "?" label to the middle of the repair button left of
// it, in screen pixels at scale 1: half the label, the "?" button's left
// padding (20) and half the repair button (padding 20, icon 24, padding 20).
constexpr int kRepairButtonOffset = 57;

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

// First start: accepts the licence, then the first-run configuration as it
// comes (AU and VST3 on).
void passFirstStart(test::ProgramWindow& window, const test::InstallerSandbox& sandbox) {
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
}

TEST(InstallerWindow, FirstStartInstallsTwoChosenPluginsAndUninstallsOne) {
  test::VirtualDisplay display;
  test::InstallerSandbox sandbox(kCatalogue);
  test::ProgramWindow window(sandbox, {"--skipUpdate"});
  ASSERT_NO_FATAL_FAILURE(passFirstStart(window, sandbox));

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

  // While plug-ins are chosen, a program holding the installed core's
  // executable open is named in the warning strip above the button bar, and
  // the strip goes once that program ends.
  const std::string coreExecutable = core + "/Contents/MacOS/Driftcell";
  ASSERT_TRUE(fs::is_regular_file(coreExecutable));
  test::ChildProcess holder({"/bin/sh", "-c", "exec 3<\"$0\"; exec sleep infinity", coreExecutable}, false);
  const std::string usageSentence =
      "The following programs seem to be currently using Corvalynth files and may cause installation issues if "
      "they are not closed:";
  const auto warning = window.waitFor("label", usageSentence + " sleep");  // the map shows its line break as a blank
  ASSERT_TRUE(warning);
  const auto status = window.waitFor("label", "Select plugins to uninstall.");
  ASSERT_TRUE(status);
  EXPECT_LE(warning->y + warning->height, status->y) << window.diagnostics();
  // The strip slides open in 0.2 s: the sample is taken once its place has
  // stayed the same for longer than that.
  test::MappedText shown = *warning;
  auto shownSince = std::chrono::steady_clock::now();
  window.waitUntil([&] {
    const std::vector<test::MappedText> now = window.find("label", warning->text);
    if (now.empty()) return false;
    if (now.front().y != shown.y || now.front().height != shown.height) {
      shown = now.front();
      shownSince = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - shownSince > std::chrono::milliseconds(300);
  });
  window.screenshot("usage-warning");
  holder.terminate();
  EXPECT_TRUE(window.waitUntil([&] {
    const std::vector<test::MappedText> entries = window.map();
    return std::none_of(entries.begin(), entries.end(),
                        [&](const test::MappedText& entry) { return entry.text.starts_with(usageSentence); });
  })) << window.diagnostics();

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

// At scale 2 (GDK_SCALE=2) the 1600 x 900 screen has room for 800 x 450
// points, less than the window asks for (1425 x 675, at least 1000 x 400):
// it shrinks to the screen, so its top bar and buttons stay within reach.
TEST(InstallerWindow, AtScaleTwoTheWindowFitsASmallScreen) {
  test::VirtualDisplay display;
  test::InstallerSandbox sandbox(kCatalogue);
  const test::ScopedEnvironment scale("GDK_SCALE", "2");
  test::ProgramWindow window(sandbox, {"--skipUpdate"});
  // The label map counts points here: the screen is 800 x 450 of them.
  const auto onScreen = [](const test::MappedText& entry) {
    return entry.x >= 0 && entry.y >= 0 && entry.x + entry.width <= 800 && entry.y + entry.height <= 450;
  };
  const auto accept = window.waitFor("label", "Accept");
  ASSERT_TRUE(accept);
  EXPECT_TRUE(onScreen(*accept)) << accept->x << ", " << accept->y;
  for (const char* text : {"?", "Update", "Install"}) {
    const auto entry = window.waitFor("label", text);
    ASSERT_TRUE(entry) << text;
    EXPECT_TRUE(onScreen(*entry)) << text << " at " << entry->x << ", " << entry->y;
  }
  // The X server applies the window's new size after the program laid out
  // its labels for it: the geometry is awaited, not read once.
  test::XConnection x;
  std::optional<test::XConnection::TopLevel> shown;
  const bool fits = window.waitUntil([&] {
    const auto windows = x.viewableWindows("Corvalynth Installer");
    if (windows.size() != 1) return false;
    shown = windows.front();
    return shown->x >= 0 && shown->y >= 0 && shown->x + shown->width <= 1600 && shown->y + shown->height <= 900;
  });
  EXPECT_TRUE(fits) << (shown ? std::to_string(shown->x) + ", " + std::to_string(shown->y) + " " +
                                    std::to_string(shown->width) + " x " + std::to_string(shown->height)
                              : std::string("no window"));
  window.screenshot("scale-two-licence");
  EXPECT_EQ(window.close(), 0);
}

// "?" shows the support screen, whose button puts the report on the
// clipboard; the repair button shows a duplicate bundle found at start, and
// "Clean" removes it; "Done" leads back to the list each time.
TEST(InstallerWindow, SupportScreenCopiesTheReportAndRepairScreenCleansADuplicate) {
  test::VirtualDisplay display;
  test::InstallerSandbox sandbox(kCatalogue);
  // A plug-in bundle beside the configured VST3 folder.
  const std::string duplicate = sandbox.root().path("usr/local/lib/vst3/EchoLane.vst3");
  test::writeFile(duplicate + "/Contents/Info.plist", "");
  test::ProgramWindow window(sandbox, {"--skipUpdate"});
  ASSERT_NO_FATAL_FAILURE(passFirstStart(window, sandbox));
  const auto shows = [&](const std::string& text) {
    return [&window, text] { return !window.find("label", text).empty(); };
  };
  const auto gone = [&](const std::string& text) {
    return [&window, text] { return window.find("label", text).empty(); };
  };
  ASSERT_TRUE(window.waitFor("label", "Echo Lane"));

  const auto help = window.waitFor("label", "?");
  ASSERT_TRUE(help);
  ASSERT_TRUE(window.clickUntil(*help, shows("Need help?")));
  const auto copy = window.waitFor("label", "Copy info to clipboard.");
  ASSERT_TRUE(copy);
  test::XConnection x;
  std::string copied;
  ASSERT_TRUE(window.clickUntil(*copy, [&] {
    copied = x.clipboardText();
    return !copied.empty();
  })) << window.diagnostics();
  EXPECT_EQ(copied.rfind("System Info:\n", 0), 0u) << copied.substr(0, 200);
  EXPECT_NE(copied.find("\nConfiguration info:\n"), std::string::npos);
  EXPECT_NE(copied.find("\nPlugin info:\n  Driftcell - "), std::string::npos);
  EXPECT_NE(copied.find("\nLog:\n"), std::string::npos);
  const auto helpDone = window.waitFor("label", "Done");
  ASSERT_TRUE(helpDone);
  ASSERT_TRUE(window.clickUntil(*helpDone, gone("Need help?")));
  ASSERT_TRUE(window.waitFor("label", "Echo Lane")) << "the list is back";

  // The repair button is the icon button just left of "?".
  const auto helpButton = window.waitFor("label", "?");
  ASSERT_TRUE(helpButton);
  test::MappedText repairButton = *helpButton;
  repairButton.x -= kRepairButtonOffset;
  ASSERT_TRUE(window.clickUntil(repairButton, shows("Potential issues found."))) << window.diagnostics();
  ASSERT_TRUE(window.waitFor("label", fs::path(duplicate).parent_path().string())) << "the folder is listed";
  const auto clean = window.waitFor("label", "Clean");
  ASSERT_TRUE(clean);
  ASSERT_TRUE(window.clickUntil(*clean, shows("No issues found."))) << window.diagnostics();
  EXPECT_FALSE(fs::exists(duplicate));
  EXPECT_TRUE(fs::exists(fs::path(duplicate).parent_path())) << "only the bundle goes";
  const auto repairDone = window.waitFor("label", "Done");
  ASSERT_TRUE(repairDone);
  ASSERT_TRUE(window.clickUntil(*repairDone, gone("No issues found.")));
  ASSERT_TRUE(window.waitFor("label", "Echo Lane")) << "the list is back";

  EXPECT_EQ(window.close(), 0) << window.diagnostics();
}

}  // namespace
}  // namespace corvalynth
