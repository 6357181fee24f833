// The controller's actions on a chosen release and on the core plug-in,
// against a catalogue whose releases differ in what they offer.
#include <gtest/gtest.h>

#include "repository/Plugin.h"
#include "repository/PluginRepository.h"
#include "sdk/src/common/util/TextUtils.h"
#include "sdk/src/common/util/Version.h"
#include "tests/screens/installer/ControllerFixture.h"
#include "tests/screens/installer/ReleaseCatalogue.h"

namespace corvalynth {
namespace {

using test::ControllerFixture;
namespace modes = ui::modes;

std::vector<std::wstring> ids(const std::vector<boost::shared_ptr<Plugin>>& plugins) {
  std::vector<std::wstring> result;
  for (const auto& plugin : plugins) result.push_back(plugin->id());
  return result;
}

// The queued tasks' texts, a run of tasks of one plug-in counted once.
std::vector<std::wstring> queuedPlugins(const ControllerFixture& fixture) {
  std::vector<std::wstring> order;
  for (const auto& task : fixture.recordingExecutor->recorded) {
    const std::wstring text = task->statusText();
    if (order.empty() || order.back() != text) order.push_back(text);
  }
  return order;
}

// Core 1.1.0 with Echo Lane and Glass Pad installed; Tide Bank and Nova are not.
class ReleaseActions : public testing::Test {
 protected:
  ReleaseActions() : fixture(test::kReleaseCatalogue) {
    fixture.writeConfiguration();
    fixture.install({L"core", L"echolane", L"glasspad"}, L"1.1.0");
    fixture.startToIdle();
    fixture.recordingExecutor->recorded.clear();
  }

  ControllerFixture fixture;
};

TEST_F(ReleaseActions, PluginListsForARelease) {
  ui::InstallerController& controller = fixture.controller();
  ASSERT_EQ(fixture.repository().installedCoreVersion(), parseVersion(L"1.1.0"));
  struct Case {
    const wchar_t* version;
    std::vector<std::wstring> toInstall;
    std::vector<std::wstring> missing;
  };
  // Tide Bank is in every release, so the installed core already offers it
  // and it is left out; Nova first comes with 2.0.0, which the core lacks.
  const std::vector<Case> cases = {
      {L"2.0.0", {L"core", L"echolane", L"nova"}, {L"glasspad"}},
      {L"2.1.0", {L"core", L"echolane", L"nova"}, {L"glasspad"}},
      {L"1.0.0", {L"core", L"echolane", L"glasspad"}, {}},
      {L"1.1.0", {L"core", L"echolane", L"glasspad"}, {}},
      {L"9.0.0", {}, {L"core", L"echolane", L"glasspad"}},
  };
  for (const Case& c : cases) {
    const PackedVersion version = parseVersion(c.version);
    EXPECT_EQ(ids(controller.pluginsToInstallForRelease(version)), c.toInstall) << wideToUtf8(c.version);
    EXPECT_EQ(ids(controller.pluginsMissingFromRelease(version)), c.missing) << wideToUtf8(c.version);
  }
  EXPECT_TRUE(fixture.recordingExecutor->recorded.empty());
}

TEST_F(ReleaseActions, InstallReleaseQueuesTheCoreThenInstallsThenRemovals) {
  fixture.controller().installRelease(parseVersion(L"2.0.0"));
  EXPECT_EQ(queuedPlugins(fixture),
            (std::vector<std::wstring>{L"Installing Driftcell...", L"Installing Echo Lane...",
                                       L"Installing Nova...", L"Uninstalling Glass Pad..."}));
  // The core's own run and its run as an installed plug-in of the release.
  std::size_t coreTasks = 0;
  for (const auto& task : fixture.recordingExecutor->recorded) {
    coreTasks += task->statusText() == L"Installing Driftcell...";
  }
  EXPECT_EQ(coreTasks, 2u);
  EXPECT_EQ(fixture.controller().getMode(), modes::working);
  EXPECT_TRUE(fixture.reports.empty());
}

TEST_F(ReleaseActions, CoreAloneIsInstalledOrRemovedAndTheModeStays) {
  ui::InstallerController& controller = fixture.controller();
  EXPECT_TRUE(controller.installCore(parseVersion(L"2.0.0")));
  EXPECT_EQ(queuedPlugins(fixture), std::vector<std::wstring>{L"Installing Driftcell..."});
  fixture.recordingExecutor->recorded.clear();
  EXPECT_TRUE(controller.uninstallCore());
  EXPECT_EQ(queuedPlugins(fixture), std::vector<std::wstring>{L"Uninstalling Driftcell..."});
  EXPECT_EQ(controller.getMode(), modes::idle);

  // A release the index does not have: reported, nothing queued.
  fixture.recordingExecutor->recorded.clear();
  EXPECT_TRUE(controller.installCore(parseVersion(L"9.0.0")));
  EXPECT_TRUE(fixture.recordingExecutor->recorded.empty());
  EXPECT_EQ(fixture.reports.size(), 1u);
}

TEST(ReleaseActionsWithoutCore, NothingIsQueuedAndTheModeStays) {
  ControllerFixture fixture(test::kCatalogueWithoutCore);
  fixture.writeConfiguration();
  fixture.startToIdle();
  ui::InstallerController& controller = fixture.controller();
  EXPECT_FALSE(controller.installCore(parseVersion(L"1.0.0")));
  EXPECT_FALSE(controller.uninstallCore());
  controller.installRelease(parseVersion(L"1.0.0"));
  EXPECT_TRUE(fixture.recordingExecutor->recorded.empty());
  EXPECT_EQ(controller.getMode(), modes::idle);
  EXPECT_TRUE(fixture.reports.empty());
}

}  // namespace
}  // namespace corvalynth
