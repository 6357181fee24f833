// Install and uninstall of whole plug-ins: the tasks a release calls for,
// run end to end against the server stand-in on an immediate executor.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/make_shared.hpp>

#include "foundation/files/DurableWrites.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "foundation/tasks/TaskExecutor.h"
#include "repository/Plugin.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/repository/RepositoryTestSupport.h"
#include "tests/repository/install/InstallTestSupport.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth {
namespace {

using T = PluginFormatType;
using Names = std::vector<std::string>;

constexpr PackedVersion k100 = 0x010000;
constexpr PackedVersion k110 = 0x010100;
constexpr PackedVersion k120 = 0x010200;

// The permission bits of what is at the path, not followed; 0 when nothing is.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class PluginInstallTest : public test::InstallTest {
 protected:
  std::size_t requestsFor(const std::string& package) const {
    return server->requestsFor("files/releases/" + package).size();
  }
  std::string dependencies() const { return paths().dataFolder + "dependencies"; }

  boost::shared_ptr<int> owner = boost::make_shared<int>();
};

TEST_F(PluginInstallTest, InstallsPresetsBundlesAndDependencyFromOneFetchOfThePackage) {
  auto echo = plugin(L"echolane");
  int tasksChanged = 0;
  echo->tasksChanged.then(owner, [&] { ++tasksChanged; });

  install(L"echolane", k110);
  EXPECT_EQ(errors.text(), "");
  EXPECT_EQ(executor->submitted, (Names{"preset", "au", "vst3", "dependency CorvaRuntime"}));
  EXPECT_EQ(tasksChanged, 1);
  EXPECT_FALSE(echo->hasRunningTasks());
  EXPECT_EQ(requestsFor("EchoLane-1.1.0.zip"), 1u);

  // Bundles with the archive's bytes, modes and links, and nothing beside them.
  test::expectMatchesPackage(served("EchoLane-1.1.0.zip"), "EchoLane.component", bundle(T::au, "EchoLane"));
  test::expectMatchesPackage(served("EchoLane-1.1.0.zip"), "EchoLane.vst3", bundle(T::vst3, "EchoLane"));
  EXPECT_EQ(test::folderNames(format(T::au).folder), Names{"EchoLane.component"});
  EXPECT_EQ(test::folderNames(format(T::vst3).folder), Names{"EchoLane.vst3"});
  EXPECT_FALSE(test::present(bundle(T::vst2, "EchoLane")));

  const std::string presets = factoryPresetsFolder(paths(), L"echolane");
  EXPECT_EQ(test::folderNames(presets), (Names{"Bass", "Init.cvlpreset", "Pads"}));
  EXPECT_NE(test::readFile(presets + "/Pads/Glass Air.cvlpreset"), "");
  test::expectMatchesPackage(served("EchoLane-Presets-1.1.0.zip"), "AUPresets", auPresets("Echo Lane"));

  test::expectMatchesPackage(served("CorvaRuntime-1.1.0.zip"), "", dependencies() + "/CorvaRuntime");
  EXPECT_EQ(test::readFile(dependencies() + "/CorvaRuntime.installed"), "CorvaRuntime-1.1.0.zip");

  EXPECT_EQ(echo->installedVersion(), k110);
  EXPECT_EQ(echo->installedFormats(), (std::set<T>{T::vst3, T::au}));
}

TEST_F(PluginInstallTest, ANewRunAsksConditionallyAndLeavesAnInstalledDependencyAlone) {
  install(L"echolane", k110);
  // Every command on the dependency names its folder in the log.
  const std::wstring dependencyFolder = utf8ToWide(dependencies()) + L"/CorvaRuntime";
  const std::size_t dependencyCommands = test::loggedCount(dependencyFolder);
  ASSERT_GT(dependencyCommands, 0u);

  startRun();
  server->clearRequests();
  install(L"echolane", k110);
  EXPECT_EQ(errors.text(), "");
  for (const char* package : {"EchoLane-1.1.0.zip", "EchoLane-Presets-1.1.0.zip", "CorvaRuntime-1.1.0.zip"}) {
    const auto requests = server->requestsFor(std::string("files/releases/") + package);
    ASSERT_EQ(requests.size(), 1u) << package;
    EXPECT_EQ(requests[0].status, 304) << package;
    EXPECT_NE(requests[0].ifNoneMatch, "") << package;
  }
  EXPECT_EQ(test::loggedCount(dependencyFolder), dependencyCommands);
  test::expectMatchesPackage(served("EchoLane-1.1.0.zip"), "EchoLane.vst3", bundle(T::vst3, "EchoLane"));
  EXPECT_EQ(plugin(L"echolane")->installedVersion(), k110);
}

TEST_F(PluginInstallTest, UninstallRemovesTheBundlesOfEnabledOfferedFormatsOnly) {
  install(L"echolane", k110);
  install(L"glasspad", k110);
  test::writeBundle(bundle(T::vst2, "EchoLane"), "1.1.0");  // VST2 is disabled
  // The downloads' side files come once their copies are on the disk.
  durable::awaitAfterFlushes();
  const Names cache = test::folderNames(downloadCacheFolder());
  executor->submitted.clear();

  auto echo = plugin(L"echolane");
  int tasksChanged = 0;
  echo->tasksChanged.then(owner, [&] { ++tasksChanged; });
  echo->uninstall(executor, commandClient);
  EXPECT_EQ(errors.text(), "");
  EXPECT_EQ(executor->submitted, (Names{"-au", "-vst3"}));
  EXPECT_EQ(tasksChanged, 1);
  EXPECT_FALSE(test::present(bundle(T::au, "EchoLane")));
  EXPECT_FALSE(test::present(bundle(T::vst3, "EchoLane")));
  EXPECT_EQ(echo->installedVersion(), 0u);
  EXPECT_TRUE(echo->installedFormats().empty());

  for (const std::string& kept : {bundle(T::vst2, "EchoLane"), bundle(T::au, "GlassPad"),
                                  factoryPresetsFolder(paths(), L"echolane"), auPresets("Echo Lane"),
                                  dependencies() + "/CorvaRuntime", dependencies() + "/CorvaRuntime.installed"}) {
    EXPECT_TRUE(test::present(kept)) << kept;
  }
  EXPECT_EQ(test::folderNames(downloadCacheFolder()), cache);

  // Uninstalling what is not installed removes nothing and fails nothing.
  echo->uninstall(executor, commandClient);
  EXPECT_EQ(errors.text(), "");
}

TEST_F(PluginInstallTest, OnlyEnabledFormatsAreRemoved) {
  format(T::vst3).enabled = false;
  executor->submitted.clear();
  plugin(L"echolane")->uninstall(executor, commandClient);
  EXPECT_EQ(executor->submitted, Names{"-au"});
}

TEST_F(PluginInstallTest, TheInstalledCoreDecidesWhatCanBeInstalled) {
  auto echo = plugin(L"echolane");
  auto glass = plugin(L"glasspad");
  auto core = plugin(L"core");
  // No core: everything not installed can be.
  EXPECT_TRUE(echo->isInstallable(*repository));
  EXPECT_TRUE(glass->isInstallable(*repository));
  EXPECT_FALSE(glass->requiresUpdate(*repository));

  install(L"core", k100);
  EXPECT_EQ(errors.text(), "");
  EXPECT_EQ(repository->installedCoreVersion(), k100);
  test::expectMatchesPackage(served("Driftcell-1.0.0.zip"), "Driftcell.core", bundle(T::driftcell, "Driftcell"));
  EXPECT_FALSE(test::present(paths().userPresetsFolder));

  // Glass Pad has no 1.0.0 release.
  EXPECT_TRUE(echo->isInstallable(*repository));
  EXPECT_FALSE(echo->requiresUpdate(*repository));
  EXPECT_FALSE(glass->isInstallable(*repository));
  EXPECT_TRUE(glass->requiresUpdate(*repository));
  install(L"echolane", k100);
  EXPECT_FALSE(echo->isInstallable(*repository));

  core->uninstall(executor, commandClient);
  EXPECT_EQ(repository->installedCoreVersion(), 0u);
  EXPECT_FALSE(glass->requiresUpdate(*repository));
  EXPECT_TRUE(glass->isInstallable(*repository));
}

// An install run under umask 000 (as root from a careless shell) still
// leaves no folder or file of code that others may write to.
TEST_F(PluginInstallTest, TheUmaskOpensNothingToOthers) {
  struct OpenUmask {
    mode_t saved = ::umask(0);
    ~OpenUmask() { ::umask(saved); }
  };
  {
    const OpenUmask open;
    install(L"core", k100);
    install(L"echolane", k100);
  }
  EXPECT_EQ(errors.text(), "");
  const std::string vst3 = bundle(T::vst3, "EchoLane");
  const std::string core = bundle(T::driftcell, "Driftcell");
  for (const std::string& folder : {format(T::vst3).folder, vst3, vst3 + "/Contents", format(T::au).folder,
                                    bundle(T::au, "EchoLane"), core, core + "/Contents"}) {
    EXPECT_EQ(modeOf(folder), 0755u) << folder;
  }
  EXPECT_EQ(modeOf(vst3 + "/Contents/Info.plist"), 0644u);
  EXPECT_EQ(modeOf(core + "/Contents/Info.plist"), 0644u);
}

TEST_F(PluginInstallTest, TasksFollowTheReleaseAndTheConfiguration) {
  EXPECT_EQ(test::describe(generate(L"echolane", k110)), (Names{"preset", "au", "vst3", "dependency CorvaRuntime"}));
  EXPECT_EQ(test::describe(generate(L"glasspad", k110)), (Names{"preset", "au"}));
  EXPECT_EQ(test::describe(generate(L"tidebank", k110)), Names{"bank"});

  format(T::vst3).enabled = false;
  EXPECT_EQ(test::describe(generate(L"echolane", k110)), (Names{"preset", "au", "dependency CorvaRuntime"}));
  format(T::vst2).enabled = true;
  EXPECT_EQ(test::describe(generate(L"echolane", k110)), (Names{"preset", "au", "vst2", "dependency CorvaRuntime"}));

  // The preview's entry: no presets, VST2 only, a repeated dependency and
  // one the release does not know, which is logged and left out.
  format(T::vst2).enabled = false;
  EXPECT_EQ(test::describe(generate(L"echolane", k120)), (Names{"dependency CorvaRuntime", "dependency CorvaRuntime"}));
  EXPECT_EQ(test::loggedCount(L":WARN] URL not found for dependency: Spare\n"), 1u);

  // Generating queues nothing.
  EXPECT_FALSE(plugin(L"echolane")->hasRunningTasks());
  EXPECT_TRUE(executor->submitted.empty());
}

TEST_F(PluginInstallTest, AnInstallWithoutTasksStillAnnouncesItself) {
  auto glass = plugin(L"glasspad");
  int tasksChanged = 0;
  int detections = 0;
  glass->tasksChanged.then(owner, [&] { ++tasksChanged; });
  glass->changed.then(owner, [&] { ++detections; });
  install(L"glasspad", k120);  // AAX only, which is disabled
  EXPECT_EQ(tasksChanged, 1);
  EXPECT_EQ(detections, 0);
  EXPECT_TRUE(glass->tasks().empty());
  EXPECT_TRUE(executor->submitted.empty());
  EXPECT_EQ(errors.text(), "");
}

TEST_F(PluginInstallTest, AnInstallThatCannotBeMadeIsReportedAndQueuesNothing) {
  int tasksChanged = 0;
  plugin(L"echolane")->tasksChanged.then(owner, [&] { ++tasksChanged; });
  plugin(L"glasspad")->tasksChanged.then(owner, [&] { ++tasksChanged; });

  install(L"echolane", 0x020000);
  ASSERT_EQ(errors.reports.size(), 1u);
  EXPECT_EQ(errors.reports[0].first, Severity::Recoverable);
  const std::wstring text = errors.reports[0].second.toText();
  EXPECT_NE(text.find(L"Unable to generate install tasks"), std::wstring::npos) << wideToUtf8(text);
  EXPECT_NE(text.find(L"Unable to find release in PluginRepository"), std::wstring::npos) << wideToUtf8(text);

  install(L"glasspad", k100);
  ASSERT_EQ(errors.reports.size(), 2u);
  const Error& missing = errors.reports[1].second;
  EXPECT_EQ(missing.fields, (Error::Fields{{L"Message", L"Plugin not found in pluginVersionData"},
                                           {L"id", L"glasspad"},
                                           {L"version", L"65536"}}));
  EXPECT_EQ(tasksChanged, 0);
  EXPECT_TRUE(executor->submitted.empty());
}

// An empty presets package installs nothing and fails nothing: in the
// window, whose executor cancels a plug-in's further tasks after a failed
// one, the release's bundles and support files install, and the factory
// presets of the earlier release stay as they were.
TEST_F(PluginInstallTest, AnEmptyPresetsPackageStopsNothingInTheWindow) {
  install(L"echolane", k100);
  const std::string presets = factoryPresetsFolder(paths(), L"echolane");
  const std::vector<std::string> installed = test::treeBelow(presets);
  ASSERT_FALSE(installed.empty());
  test::ZipBuilder().write(served("EchoLane-Presets-1.1.0.zip"));

  auto window = boost::make_shared<BackgroundTaskExecutor>(errorHandler);
  window->queue()->setAbortOnFailure(true);
  plugin(L"echolane")->install(k110, window, repository, commandClient, dataLoader, errorHandler);
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return window->tasks().empty(); }));
  window->stop();
  EXPECT_EQ(errors.text(), "");
  test::expectMatchesPackage(served("EchoLane-1.1.0.zip"), "EchoLane.vst3", bundle(T::vst3, "EchoLane"));
  test::expectMatchesPackage(served("EchoLane-1.1.0.zip"), "EchoLane.component", bundle(T::au, "EchoLane"));
  EXPECT_EQ(test::readFile(dependencies() + "/CorvaRuntime.installed"), "CorvaRuntime-1.1.0.zip");
  EXPECT_EQ(test::treeBelow(presets), installed);
  EXPECT_EQ(plugin(L"echolane")->installedVersion(), k110);
}

// A display name is shown, never refused; only the AU presets' folder is
// named after it, and the AU presets of a name that cannot be a folder name
// are skipped with a warning: the bundles install, unattended and in the
// window, whose executor would cancel the plug-in's further tasks after a
// failed one.
class SlashInTheNameTest : public test::InstallTest {
 protected:
  SlashInTheNameTest() : InstallTest(R"({
    "plugins": [
      {"id": "core", "displayName": "Driftcell"},
      {"id": "ab", "displayName": "A/B", "fileName": "AB", "formats": ["au", "vst3"],
       "presets": true, "auPresets": true}],
    "releases": [{"version": "1.0.0"}]})") {}

  void expectInstalledWithoutAuPresets() {
    EXPECT_EQ(errors.text(), "");
    EXPECT_EQ(test::loggedCount(L":WARN] Skipping the AU presets of A/B: the name cannot be a folder name.\n"), 1u);
    test::expectMatchesPackage(served("AB-1.0.0.zip"), "AB.component", bundle(T::au, "AB"));
    test::expectMatchesPackage(served("AB-1.0.0.zip"), "AB.vst3", bundle(T::vst3, "AB"));
    EXPECT_EQ(plugin(L"ab")->installedVersion(), k100);
    // The factory presets are in place, without the unpacked AU presets; no
    // folder was made for them.
    const std::string presets = factoryPresetsFolder(paths(), L"ab");
    EXPECT_EQ(test::folderNames(presets), (Names{"Bass", "Init.cvlpreset", "Pads"}));
    EXPECT_FALSE(test::present(paths().userPresetsFolder));
  }
};

TEST_F(SlashInTheNameTest, UnattendedTheBundlesInstallAndTheAuPresetsAreSkipped) {
  ASSERT_EQ(repository->plugins().size(), 2u);
  EXPECT_EQ(plugin(L"ab")->displayName(), L"A/B");
  install(L"ab", k100);
  EXPECT_EQ(executor->submitted, (Names{"preset", "au", "vst3"}));
  EXPECT_TRUE(executor->failures.empty());
  expectInstalledWithoutAuPresets();
}

TEST_F(SlashInTheNameTest, InTheWindowTheBundlesInstallAndTheAuPresetsAreSkipped) {
  // The window's executor, as the run function makes it: a failed task
  // cancels the tasks queued behind it.
  auto window = boost::make_shared<BackgroundTaskExecutor>(errorHandler);
  window->queue()->setAbortOnFailure(true);
  plugin(L"ab")->install(k100, window, repository, commandClient, dataLoader, errorHandler);
  ASSERT_TRUE(test::pumpMainLoopUntil([&] { return window->tasks().empty(); }));
  expectInstalledWithoutAuPresets();
  window->stop();
}

}  // namespace
}  // namespace corvalynth
