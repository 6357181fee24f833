/*
 * Tests the repair screen on a sandboxed file system. Each test lays out bundles, links or an old
 * data folder, loads the repository, opens the screen on a bench, and reads its rows and buttons.
 * A recording controller keeps each reinstall request instead of acting on it. rebuild() followed
 * by a driver step redraws the rows from what is on disk by then. Tests that hand files to another
 * account need root and skip otherwise.
 */
#include "screens/diagnostics/FixScreen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "foundation/process/OsHelpers.h"
#include "repository/Plugin.h"
#include "screens/diagnostics/RepairController.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/screens/diagnostics/DiagnosticsTestSupport.h"
#include "tests/screens/diagnostics/ScreenTestSupport.h"
#include "tests/support/NeedsRoot.h"
#include "ui/widgets/TextButton.h"

namespace corvalynth::ui {
namespace {

namespace fs = boost::filesystem;
using T = PluginFormatType;

// Only a failed fix shows this line; a later successful fix or a rebuild removes it.
const std::wstring kProblemLine = L"There seems to have been a problem cleaning up and some files still remain.";

// Keeps each set of plug-ins the screen asks it to reinstall, so a test can check which plug-ins
// Repair picked.
struct RecordingController : RepairController {
  void reinstallPlugins(const std::set<boost::shared_ptr<Plugin>>& plugins) override { requests.push_back(plugins); }
  std::vector<std::set<boost::shared_ptr<Plugin>>> requests;
};

class FixScreenTest : public test::DiagnosticsTest {
 protected:
  // Callers store the result in screen, which texts, shows and press all read.
  boost::shared_ptr<FixScreen> open() {
    auto made = boost::make_shared<FixScreen>(controller, repository, commandClient, configuration, dataLoader);
    bench.show(made);
    return made;
  }
  std::vector<std::wstring> texts() { return test::ScreenBench::texts(*screen); }
  bool shows(const std::wstring& text) {
    const auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  // index chooses among buttons with the same text; when there are too few, the assertion names
  // the missing text.
  void press(const std::wstring& buttonText, std::size_t index = 0) {
    const auto found = test::ScreenBench::buttons(*screen, buttonText);
    ASSERT_GT(found.size(), index) << wideToUtf8(buttonText);
    bench.click(*found[index]);
  }
  std::string system(const std::string& path) const { return systemPath(path); }

  test::ScreenBench bench;
  boost::shared_ptr<RecordingController> controller = boost::make_shared<RecordingController>();
  boost::shared_ptr<FixScreen> screen;
};

TEST_F(FixScreenTest, NothingFoundOnASupportedSystem) {
  loadRepository();
  screen = open();
  EXPECT_EQ(texts(), (std::vector<std::wstring>{
                         L"No issues found.",
                         L"There may be more problems in the world, but none this installer could detect.", L"Done"}));
  bench.screenshot("repair-nothing-found");

  int doneCount = 0;
  screen->done.then(screen, [&] { ++doneCount; });
  press(L"Done");
  EXPECT_EQ(doneCount, 1);

  if (osVersion().major == 0) GTEST_SKIP() << "this system names no version";
  // A minimum one above the running major version makes this system count as unsupported, and the
  // rebuilt rows show the warning in place of the empty result.
  diagnosticsSettings().minimumOsMajorVersion = osVersion().major + 1;
  screen->rebuild();
  bench.driver.step();
  EXPECT_EQ(texts(), (std::vector<std::wstring>{
                         L"Potential issues found.",
                         L"You seem to be running an older, unsupported, version of your opearting system. "
                         L"Corvalynth do not guarantee functionality on this OS version (" +
                             osVersionString() + L").",
                         L"Done"}));
}

TEST_F(FixScreenTest, CleanRemovesOnlyTheDuplicatesOfItsFolder) {
  const std::string vst = system("/usr/local/lib/vst");
  const std::string userAu = root.home() + "/.vst";
  writeBundle(vst + "/EchoLane.vst", "1.0.0");
  writeBundle(vst + "/GlassPad.vst", "1.0.0");
  writeBundle(userAu + "/GlassPad.component", "1.0.0");
  loadRepository();
  screen = open();
  const auto before = texts();
  // There are two Clean buttons, one per folder holding duplicates; both bundles in the system VST
  // folder share that folder's row.
  ASSERT_EQ(test::ScreenBench::buttons(*screen, L"Clean").size(), 2u);
  EXPECT_EQ(std::find(before.begin(), before.end(), utf8ToWide(userAu)) + 2,
            std::find(before.begin(), before.end(), utf8ToWide(vst)));  // rows in path order
  bench.screenshot("repair-duplicates");

  // Index 1 is the system VST folder's button. Only its two bundles go, and with no failure there
  // is no problem line.
  press(L"Clean", 1);  // the row of the VST folder
  EXPECT_FALSE(fs::exists(vst + "/EchoLane.vst"));
  EXPECT_FALSE(fs::exists(vst + "/GlassPad.vst"));
  EXPECT_TRUE(fs::exists(userAu + "/GlassPad.component"));
  EXPECT_EQ(test::ScreenBench::buttons(*screen, L"Clean").size(), 1u);
  EXPECT_FALSE(shows(utf8ToWide(vst)));
  EXPECT_FALSE(shows(kProblemLine));

  // Any button on a folder reveals it.
  const auto all = texts();
  ASSERT_TRUE(shows(utf8ToWide(userAu)));
  // The step lays out the rebuilt rows before the search for the clickable node whose only text is
  // the user folder's path.
  bench.driver.step();
  auto item = bench.driver.findIf([&](UIComponent& node) {
    return node.isMouseEnabled() && test::ScreenBench::texts(node) == std::vector<std::wstring>{utf8ToWide(userAu)};
  });
  ASSERT_TRUE(item);
  bench.click(*item, 1);
  EXPECT_EQ(bench.desktop->revealedPaths, std::vector<std::string>{userAu});
}

TEST_F(FixScreenTest, AFailedRemovalIsLoggedAndShowsTheProblemLineOnce) {
  // The VST folder is a link that another account put into a folder everyone
  // may write to: the removal refuses to go through it.
  const std::string plugIns = system("/usr/local/lib");
  // The bundle lies outside the sandboxed system folder and is reached only through the link
  // created below.
  const std::string real = root.path("elsewhere/vst");
  writeBundle(real + "/EchoLane.vst", "1.0.0");
  fs::create_directories(plugIns);
  fs::create_symlink(real, plugIns + "/vst");
  SKIP_UNLESS_ROOT("to give a link to another account");
  // lchown changes the owner of the link itself, not its target, and the next line lets every
  // account write to the link's parent.
  ASSERT_EQ(::lchown((plugIns + "/vst").c_str(), 65534, 65534), 0);
  ::chmod(plugIns.c_str(), 0777);
  loadRepository();
  screen = open();

  press(L"Clean");
  // The bundle survives, and the log names the path through the link exactly once.
  EXPECT_TRUE(fs::exists(real + "/EchoLane.vst"));
  EXPECT_EQ(test::countOf(readLogFile(), L"Could not clean '" + utf8ToWide(plugIns) + L"/vst/EchoLane.vst': "),
            1u);
  EXPECT_TRUE(shows(kProblemLine));
  bench.screenshot("repair-problem-line");

  screen->rebuild();  // the line belongs to the fix that failed
  bench.driver.step();
  EXPECT_FALSE(shows(kProblemLine));
  // The bundle still exists, so its folder is listed again with its Clean button.
  EXPECT_EQ(test::ScreenBench::buttons(*screen, L"Clean").size(), 1u);
}

TEST_F(FixScreenTest, RepairAsksTheControllerForThePluginsWithMissingFiles) {
  writeBundle(bundle(T::au, "EchoLane"), "1.0.0");  // its VST3 bundle is missing
  writeBundle(bundle(T::au, "GlassPad"), "1.0.0");
  writeBundle(bundle(T::vst3, "GlassPad"), "1.0.0");
  loadRepository();
  screen = open();
  // The AU bundle makes the plug-in count as installed while its VST3 bundle is absent; the second
  // plug-in has both bundles and gets no line.
  EXPECT_TRUE(shows(L"\u2014 Echo Lane is missing VST3 files."));
  bench.screenshot("repair-inconsistent");

  press(L"Repair");
  ASSERT_EQ(controller->requests.size(), 1u);
  // One request holds just the plug-in with the missing bundle.
  EXPECT_EQ(controller->requests[0], std::set<boost::shared_ptr<Plugin>>{repository->findPlugin(L"echolane")});

  controller.reset();  // a controller that has gone is not asked
  press(L"Repair");
}

TEST_F(FixScreenTest, OldDataFolderAndOldProduct) {
  // A file inside makes the old data folder present, so it is offered for deletion beside the old
  // product's bundle.
  test::writeFile(oldDataFolderPath() + "presets/mine", "x");
  writeBundle(system("/usr/local/lib/vst/Tuttipak.vst"), "2.0.0");
  loadRepository();
  screen = open();
  EXPECT_TRUE(shows(utf8ToWide(oldDataFolderPath())));
  EXPECT_EQ(test::ScreenBench::buttons(*screen, L"Uninstall old Tuttipak files").size(), 1u);
  bench.screenshot("repair-old-product");

  // A failed move to the Trash is logged and shown.
  bench.desktop->trashSucceeds = false;
  press(L"Delete");
  // The bench desktop records the attempt even though it reports failure, so the path is listed.
  EXPECT_EQ(bench.desktop->trashedPaths, std::vector<std::string>{oldDataFolderPath()});
  EXPECT_EQ(test::countOf(readLogFile(), L"Could not trash '" + utf8ToWide(oldDataFolderPath()) + L"'"), 1u);
  EXPECT_TRUE(shows(kProblemLine));

  // The uninstall succeeds, so both the button and the problem line from the failed Delete are
  // gone.
  press(L"Uninstall old Tuttipak files");
  EXPECT_FALSE(fs::exists(system("/usr/local/lib/vst/Tuttipak.vst")));
  EXPECT_EQ(test::ScreenBench::buttons(*screen, L"Uninstall old Tuttipak files").size(), 0u);
  EXPECT_FALSE(shows(kProblemLine));
}

// The account's own folder, reached under the old folder's name (as on a
// home that ignores case), is never offered, and "Delete" never trashes it,
// not even when the name comes to reach it after the screen was built.
TEST_F(FixScreenTest, TheAccountsOwnFolderUnderTheOldNameIsNeverOffered) {
  // Trailing slashes are stripped so the link is made at the folder's own name and not inside it.
  const std::string live = withoutClosingSlashes(paths().userDataFolder);
  const std::string oldName = withoutClosingSlashes(oldDataFolderPath());
  test::writeFile(live + "/session", "{}");
  fs::create_symlink(live, oldName);
  loadRepository();
  screen = open();
  EXPECT_FALSE(shows(utf8ToWide(oldDataFolderPath())));
  EXPECT_TRUE(test::ScreenBench::buttons(*screen, L"Delete").empty());
  EXPECT_TRUE(shows(L"No issues found."));
  bench.screenshot("repair-live-folder-not-offered");

  // A real old folder lets the rebuilt screen offer Delete. The link is then restored before the
  // press, so the check must happen when Delete is pressed and not only when the rows were built.
  fs::remove(oldName);
  test::writeFile(oldDataFolderPath() + "presets/mine", "x");
  screen->rebuild();
  bench.driver.step();
  ASSERT_TRUE(shows(utf8ToWide(oldDataFolderPath())));
  fs::remove_all(oldName);
  fs::create_symlink(live, oldName);
  press(L"Delete");
  // Nothing was trashed, and the live folder's file is still there.
  EXPECT_TRUE(bench.desktop->trashedPaths.empty());
  EXPECT_TRUE(fs::exists(live + "/session"));
}

}  // namespace
}  // namespace corvalynth::ui
