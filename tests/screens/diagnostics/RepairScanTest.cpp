#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "foundation/files/Paths.h"
#include "foundation/process/OsHelpers.h"
#include "screens/diagnostics/FixScreen.h"
#include "tests/screens/diagnostics/DiagnosticsTestSupport.h"

namespace corvalynth::ui {
namespace {

namespace fs = boost::filesystem;
using T = PluginFormatType;

class RepairScanTest : public test::DiagnosticsTest {
 protected:
  bool scan(bool force = true) { return FixScreen::scan(repository, commandClient, configuration, dataLoader, force); }
  static std::vector<std::string> strings(const std::vector<fs::path>& paths) {
    std::vector<std::string> result;
    for (const fs::path& path : paths) result.push_back(path.string());
    return result;
  }
  std::string system(const std::string& path) const { return systemPath(path); }
};

TEST(NormalizeFolder, LexicalNormalFormWithoutTrailingSeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Library/Audio/Plug-Ins/VST/", "/Library/Audio/Plug-Ins/VST"},
      {"/Library/Audio/Plug-Ins/./VST", "/Library/Audio/Plug-Ins/VST"},
      {"/Library//Audio/Plug-Ins/VST//", "/Library/Audio/Plug-Ins/VST"},
      {"/Library/Audio/x/../Plug-Ins/VST", "/Library/Audio/Plug-Ins/VST"},
      {"/", "/"},
  };
  for (const auto& [raw, normal] : cases) EXPECT_EQ(normalizeFolder(raw).string(), normal) << raw;
}

TEST_F(RepairScanTest, OldProductBundlesOlderThanTheFirstSupportedRelease) {
  struct Case {
    const char* version;
    const char* productId;
    bool plist;
    bool old;
  };
  const Case cases[] = {
      {"2.0.12", "", true, true},        {"2.0.13", "", true, false},      {"3.0.0", "", true, false},
      {"1.0.0", "Tuttipak", true, false}, {"1.0.0", "tuttipak", true, true}, {"", "", false, true},
  };
  const std::string bundle = format(T::au).folder + "/Tuttipak.component";
  for (const Case& c : cases) {
    fs::remove_all(bundle);
    if (c.plist) {
      writeBundle(bundle, c.version, c.productId);
    } else {
      fs::create_directories(bundle);
    }
    EXPECT_EQ(scan(), c.old) << c.version << " " << c.productId;
    EXPECT_EQ(strings(FixScreen::oldBundlePaths()), c.old ? std::vector<std::string>{bundle}
                                                           : std::vector<std::string>{})
        << c.version;
  }
}

TEST_F(RepairScanTest, OnlyTheFirstUnforcedScanScans) {
  loadRepository();
  const std::string old = system("/usr/local/lib/vst/Tuttipak.vst");
  writeBundle(old, "2.0.0");
  EXPECT_FALSE(FixScreen::hasIssues());
  EXPECT_TRUE(scan(false));
  EXPECT_TRUE(FixScreen::hasIssues());

  fs::remove_all(old);
  EXPECT_FALSE(scan(false));
  EXPECT_EQ(strings(FixScreen::oldBundlePaths()), std::vector<std::string>{old});
  EXPECT_FALSE(scan(true));
  EXPECT_TRUE(FixScreen::oldBundlePaths().empty());
  EXPECT_FALSE(FixScreen::hasIssues());
}

TEST_F(RepairScanTest, DuplicatesLieOutsideTheConfiguredFolders) {
  format(T::vst2).enabled = true;  // ".../vst/Corvalynth"
  loadRepository();
  const std::string vst = system("/usr/local/lib/vst");
  writeBundle(vst + "/EchoLane.vst", "1.0.0");               // the configured folder's parent
  writeBundle(vst + "/Corvalynth/EchoLane.vst", "1.0.0");    // configured
  writeBundle(vst + "/Corvalynth/Old/GlassPad.vst", "1.0.0"); // a plain sub-folder of a configured folder
  writeBundle(vst + "/Corvalynth/Old/EchoLane.aaxplugin", "1.0.0");  // a disabled format's extension
  writeBundle(vst + "/Corvalynth/Shell.vst/Contents/EchoLane.vst", "1.0.0");  // inside a bundle
  writeBundle(root.home() + "/.vst/GlassPad.component", "1.0.0");
  EXPECT_FALSE(scan());
  EXPECT_EQ(strings(FixScreen::duplicatePaths()),
            (std::vector<std::string>{root.home() + "/.vst/GlassPad.component",
                                      vst + "/EchoLane.vst", vst + "/Corvalynth/Old/EchoLane.aaxplugin",
                                      vst + "/Corvalynth/Old/GlassPad.vst"}));
  EXPECT_TRUE(FixScreen::hasIssues());

  // Written with a trailing separator or a "." element, it is the same folder.
  for (const std::string& written : {vst + "/Corvalynth/", vst + "/./Corvalynth"}) {
    format(T::vst2).folder = written;
    scan();
    EXPECT_EQ(FixScreen::duplicatePaths().size(), 4u) << written;
  }
}

TEST_F(RepairScanTest, OnlyRealFolderBundlesAreDuplicatesAndLinksAreNotFollowed) {
  loadRepository();
  const std::string vst = system("/usr/local/lib/vst");
  const std::string elsewhere = root.path("elsewhere");
  writeBundle(elsewhere + "/EchoLane.vst", "1.0.0");
  writeBundle(elsewhere + "/Folder/GlassPad.vst", "1.0.0");
  fs::create_directories(vst);
  fs::create_symlink(elsewhere + "/EchoLane.vst", vst + "/EchoLane.vst");  // a link to a bundle
  test::writeFile(vst + "/GlassPad.vst", "a file");                       // no folder
  fs::create_directories(vst + "/EchoLane.vst3");                         // no Contents
  fs::create_directories(vst + "/GlassPad.component");
  fs::create_symlink(elsewhere, vst + "/GlassPad.component/Contents");    // Contents is a link
  // A linked sub-folder of a configured folder is not searched.
  fs::create_directories(format(T::au).folder);
  fs::create_symlink(elsewhere + "/Folder", format(T::au).folder + "/Linked");
  scan();
  EXPECT_TRUE(FixScreen::duplicatePaths().empty()) << strings(FixScreen::duplicatePaths()).front();
  EXPECT_TRUE(isFolderBundle(elsewhere + "/EchoLane.vst"));
}

TEST_F(RepairScanTest, HostsFoldersOfThisPlatformAreSearched) {
  // Where Linux hosts look: the parents of the default plug-in folders and
  // the user's own plug-in folders; a folder no host searches is not looked in.
  loadRepository();
  const std::vector<std::string> expected = {
      root.home() + "/.vst/EchoLane.vst",      root.home() + "/.vst3/EchoLane.vst3",
      system("/usr/local/lib/vst/EchoLane.vst"), system("/usr/local/lib/vst3/EchoLane.vst3")};
  for (const std::string& path : expected) writeBundle(path, "1.0.0");
  writeBundle(system("/Library/Audio/Plug-Ins/VST3/EchoLane.vst3"), "1.0.0");
  writeBundle(system("/usr/lib/vst3/EchoLane.vst3"), "1.0.0");  // the distribution's packages
  scan();
  EXPECT_EQ(strings(FixScreen::duplicatePaths()), expected);
}

TEST_F(RepairScanTest, InstalledPluginsWithMissingFiles) {
  // Echo Lane is offered as AU and VST3, both enabled: the VST3 bundle is missing.
  writeBundle(bundle(T::au, "EchoLane"), "1.0.0");
  loadRepository();
  ASSERT_TRUE(repository->findPlugin(L"echolane")->isInstalled());
  scan();
  EXPECT_TRUE(FixScreen::inconsistent());
  EXPECT_TRUE(FixScreen::hasIssues());

  writeBundle(bundle(T::vst3, "EchoLane"), "1.0.0");
  scan();
  EXPECT_FALSE(FixScreen::inconsistent());
  EXPECT_FALSE(FixScreen::hasIssues());
}

TEST_F(RepairScanTest, WithoutAReleaseIndexOldBundlesAreStillFound) {
  writeBundle(system("/usr/local/lib/vst/EchoLane.vst"), "1.0.0");
  writeBundle(system("/usr/local/lib/vst/Tuttipak.vst"), "1.0.0");
  EXPECT_TRUE(scan());  // the repository was never loaded
  EXPECT_TRUE(FixScreen::duplicatePaths().empty());
  EXPECT_FALSE(FixScreen::inconsistent());
}

TEST_F(RepairScanTest, TheOldDataFolderButNeverTheLiveOne) {
  const std::string old = oldDataFolderPath();
  EXPECT_FALSE(FixScreen::oldDataFolderExists());
  test::writeFile(old + "presets/mine", "x");
  EXPECT_TRUE(FixScreen::oldDataFolderExists());
  EXPECT_TRUE(FixScreen::hasIssues());  // before any scan

  fs::remove_all(old);
  test::writeFile(old.substr(0, old.size() - 1), "a file counts too");
  EXPECT_TRUE(FixScreen::oldDataFolderExists());

  // Where the old name reaches a folder in use, it is no old folder: on a
  // home that ignores case "corvaLynth" is the account's own "corvalynth"
  // (here a link leads there, as a bind mount could).
  fs::remove(old.substr(0, old.size() - 1));
  for (const std::string& live : {paths().userDataFolder, paths().dataFolder, paths().userCacheFolder}) {
    SCOPED_TRACE(live);
    fs::create_directories(live);
    fs::create_symlink(live, old.substr(0, old.size() - 1));
    EXPECT_FALSE(FixScreen::oldDataFolderExists());
    EXPECT_FALSE(FixScreen::hasIssues());
    fs::remove(old.substr(0, old.size() - 1));
  }
}

TEST_F(RepairScanTest, TheOperatingSystemIsOldOnlyBelowAKnownMinimum) {
  EXPECT_FALSE(isOsVersionUnsupported());  // no minimum by default
  diagnosticsSettings().minimumOsMajorVersion = 100000;
  EXPECT_EQ(isOsVersionUnsupported(), osVersion().major != 0 || osVersion().minor != 0);
  EXPECT_EQ(FixScreen::hasIssues(), isOsVersionUnsupported());
}

}  // namespace
}  // namespace corvalynth::ui
