// The update screen on the controller's headless window, against a catalogue
// whose releases differ in what they offer.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <ctime>

#include "foundation/files/Paths.h"
#include "foundation/settings/SettingsFile.h"
#include "repository/PluginRepository.h"
#include "screens/installer/ReleaseInfoItem.h"
#include "screens/installer/UpdateScreen.h"
#include "screens/installer/VersionItem.h"
#include "sdk/src/common/util/TextUtils.h"
#include "sdk/src/common/util/Version.h"
#include "tests/screens/installer/ControllerFixture.h"
#include "tests/screens/installer/ReleaseCatalogue.h"
#include "ui/core/UI.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/TextButton.h"
#include "ui/widgets/WarningContainer.h"

namespace corvalynth {
namespace {

using test::ControllerFixture;
using ui::UpdateScreen;
namespace modes = ui::modes;

const std::wstring kMissingFirstLine =
    L"These products are not available in the selected release, and will be uninstalled:\n";

void writePreviewSetting(bool value) {
  SettingsFile(L"installer").setBool(L"showPreviewVersions", value);
}

// Each row as "> 2.0.0 - Latest" (chosen) or "  1.0.0", with " (hidden)"
// when collapsed; its notes block must agree on both.
std::vector<std::string> rows(const UpdateScreen& screen) {
  std::vector<std::string> result;
  for (std::size_t i = 0; i < screen.getVersionItems().size(); ++i) {
    const auto& item = screen.getVersionItems()[i];
    const auto& block = screen.getReleaseInfoItems().at(i);
    EXPECT_EQ(block->release.version, item->release.version);
    EXPECT_EQ(block->selected, item->selected) << formatVersion(item->release.version);
    EXPECT_EQ(block->isLaidOut(), item->isLaidOut()) << formatVersion(item->release.version);
    result.push_back((item->selected ? "> " : "  ") + wideToUtf8(item->getLabel()->getText()) +
                     (item->isLaidOut() ? "" : " (hidden)"));
  }
  return result;
}

std::wstring warningText(const boost::shared_ptr<ui::WarningContainer>& warning) {
  return warning->isExpanded() ? warning->getLabel()->getText() : L"";
}

// The release catalogue with the core, Echo Lane and Glass Pad installed at
// `installed` (nothing when empty), started to the idle list.
class UpdateScreenTest : public testing::Test {
 protected:
  UpdateScreenTest() : fixture(test::kReleaseCatalogue) {}

  void start(const std::wstring& installed = L"1.1.0", bool previews = false) {
    fixture.writeConfiguration();
    if (!installed.empty()) fixture.install({L"core", L"echolane", L"glasspad"}, installed);
    writePreviewSetting(previews);
    fixture.startToIdle();
  }

  boost::shared_ptr<UpdateScreen> open() {
    auto screen = fixture.controller().showUpdateScreen();
    fixture.frame();
    return screen;
  }

  boost::shared_ptr<ui::VersionItem> row(const UpdateScreen& screen, const wchar_t* version) {
    for (const auto& item : screen.getVersionItems()) {
      if (item->release.version == parseVersion(version)) return item;
    }
    ADD_FAILURE() << "no row " << wideToUtf8(version);
    return {};
  }

  void click(const boost::shared_ptr<ui::UIComponent>& component) { fixture.click(*component); }

  ControllerFixture fixture;
};

TEST_F(UpdateScreenTest, DefaultChoiceAndTagsFollowThePreviewSetting) {
  struct Case {
    bool previews;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {false,
       {"  2.1.0 - Preview (hidden)", "> 2.0.0 - Latest", "  1.1.0 - Installed", "  1.0.0", "  0.9.0"}},
      {true, {"> 2.1.0 - Preview", "  2.0.0 - Latest Stable", "  1.1.0 - Installed", "  1.0.0", "  0.9.0"}},
  };
  start();
  for (const Case& c : cases) {
    writePreviewSetting(c.previews);
    auto screen = open();
    EXPECT_EQ(screen->isShowingPreviews(), c.previews);
    EXPECT_EQ(rows(*screen), c.rows) << c.previews;
    EXPECT_FALSE(screen->getNoPreviewsLabel()->isLaidOut());
    EXPECT_TRUE(screen->getUpdateButton()->enabled);

    // The installed release chosen: nothing to update to.
    click(row(*screen, L"1.1.0"));
    EXPECT_EQ(rows(*screen)[2], "> 1.1.0 - Installed");
    EXPECT_FALSE(screen->getUpdateButton()->enabled);
    fixture.controller().setMode(modes::idle);
  }
}

TEST_F(UpdateScreenTest, TogglingPreviewsMovesOnlyTheDefaultChoice) {
  start();
  auto screen = open();
  auto chosen = [&] {
    for (const auto& item : screen->getVersionItems()) {
      if (item->selected) return formatVersion(item->release.version);
    }
    return std::wstring();
  };
  ASSERT_EQ(chosen(), L"2.0.0");
  click(screen->getPreviewCheckbox());
  EXPECT_TRUE(screen->isShowingPreviews());
  EXPECT_TRUE(SettingsFile(L"installer").getBool(L"showPreviewVersions", false));
  EXPECT_EQ(chosen(), L"2.1.0");
  // Previews off while a preview is chosen: back to the newest stable release.
  click(screen->getPreviewCheckbox());
  EXPECT_FALSE(SettingsFile(L"installer").getBool(L"showPreviewVersions", true));
  EXPECT_EQ(chosen(), L"2.0.0");
  EXPECT_FALSE(row(*screen, L"2.1.0")->isLaidOut());
  // An older release chosen stays chosen when previews are turned on.
  click(row(*screen, L"1.0.0"));
  click(screen->getPreviewCheckbox());
  EXPECT_EQ(chosen(), L"1.0.0");
  EXPECT_EQ(rows(*screen)[3], "> 1.0.0");
}

TEST_F(UpdateScreenTest, WarningsNameWhatTheChosenReleaseRemoves) {
  const std::wstring version2Text = L"Version 2 introduces many new features and improvements.";
  start();
  auto screen = open();
  struct Case {
    const wchar_t* version;
    std::wstring missing;
    bool version2;
  };
  const std::vector<Case> cases = {
      {L"2.0.0", kMissingFirstLine + L"Glass Pad", true},
      {L"0.9.0", kMissingFirstLine + L"Echo Lane, Glass Pad", false},
      {L"1.0.0", L"", false},
  };
  for (const Case& c : cases) {
    click(row(*screen, c.version));
    EXPECT_EQ(warningText(screen->getMissingProductsWarning()), c.missing) << wideToUtf8(c.version);
    EXPECT_EQ(warningText(screen->getVersionWarning()).rfind(version2Text, 0) == 0, c.version2)
        << wideToUtf8(c.version);
  }
}

TEST(UpdateScreenVersion2Warning, ShowsOnlyWhenMovingFromBelowVersion2) {
  struct Case {
    std::wstring installed;  // empty: no core
    bool shown;
  };
  for (const Case& c : {Case{L"", true}, Case{L"1.1.0", true}, Case{L"2.0.0", false}}) {
    ControllerFixture fixture(test::kReleaseCatalogue);
    fixture.writeConfiguration();
    if (!c.installed.empty()) fixture.install({L"core"}, c.installed);
    writePreviewSetting(false);
    fixture.startToIdle();
    auto screen = fixture.controller().showUpdateScreen();
    fixture.frame();
    // 2.0.0 is the default choice.
    EXPECT_EQ(screen->getVersionWarning()->isExpanded(), c.shown) << wideToUtf8(c.installed);
    EXPECT_EQ(screen->getUpdateButton()->enabled, c.installed != L"2.0.0") << wideToUtf8(c.installed);
  }
}

TEST_F(UpdateScreenTest, UpdateInstallsTheChosenReleaseAndCancelLeaves) {
  start();
  auto screen = open();
  click(screen->getCancelButton());
  EXPECT_EQ(fixture.controller().getMode(), modes::idle);
  EXPECT_FALSE(screen->getParent());

  screen = open();
  click(row(*screen, L"1.0.0"));
  fixture.recordingExecutor->recorded.clear();
  click(screen->getUpdateButton());
  EXPECT_EQ(fixture.controller().getMode(), modes::working);
  ASSERT_FALSE(fixture.recordingExecutor->recorded.empty());
  EXPECT_EQ(fixture.recordingExecutor->recorded.front()->statusText(), L"Installing Driftcell...");
}

TEST_F(UpdateScreenTest, AnOutsideEditOfThePreviewSettingIsPickedUp) {
  start();
  auto screen = open();
  ASSERT_FALSE(screen->isShowingPreviews());
  // Another program's edit, a few seconds later (the watcher sees whole seconds).
  SettingsFile other(L"installer");
  const std::time_t before = boost::filesystem::last_write_time(other.path());
  other.setBool(L"showPreviewVersions", true);
  boost::filesystem::last_write_time(other.path(), before + 3);
  fixture.waitFor([&] { return screen->isShowingPreviews(); });
  fixture.frame();
  // Shown now; the choice made before stays.
  EXPECT_EQ(rows(*screen)[0], "  2.1.0 - Preview");
  EXPECT_EQ(rows(*screen)[1], "> 2.0.0 - Latest Stable");

  // Rendered for a look: previews on, 2.0.0 chosen, both warnings, open to
  // the end (they open over wall-clock time, so how far they are by now varies).
  fixture.waitFor([&] {
    fixture.frame();
    return screen->getVersionWarning()->getFraction() == 1 && screen->getMissingProductsWarning()->getFraction() == 1;
  });
  fixture.frame();
  EXPECT_TRUE(fixture.savePng(test::renderPath("update_screen.png")));
}

// Earlier versions kept the setting in the shared data folder for every
// account: its value is the account's default until the account sets its own,
// which the shared file never takes.
TEST_F(UpdateScreenTest, TheSharedSettingOfEarlierVersionsIsTheDefaultTheAccountsOwnReplaces) {
  start();
  boost::filesystem::remove(SettingsFile(L"installer").path());  // the account never chose
  const std::string shared = paths().dataFolder + "installer.conf";
  test::writeFile(shared, "{\n    \"showPreviewVersions\": \"true\"\n}\n");
  auto screen = open();
  EXPECT_TRUE(screen->isShowingPreviews());
  click(screen->getPreviewCheckbox());
  EXPECT_FALSE(screen->isShowingPreviews());
  EXPECT_EQ(rows(*screen)[0], "  2.1.0 - Preview (hidden)");
  EXPECT_EQ(test::readFile(shared), "{\n    \"showPreviewVersions\": \"true\"\n}\n");
  // Rendered for a look once the warnings (slower than the rows) are open.
  fixture.waitFor([&] {
    fixture.frame();
    return screen->getVersionWarning()->getFraction() == 1 && screen->getMissingProductsWarning()->getFraction() == 1;
  });
  fixture.frame();
  EXPECT_TRUE(fixture.savePng(test::renderPath("update_screen_previews_off.png")));
}

// Names in the release index are text: what looks like mark-up in them is
// shown as typed. The notes are the maker's and read mark-up, in plain lines
// and in bullets alike.
TEST(UpdateScreenIndexText, NamesShowTheirBracketsAsTypedAndNotesTheirMarkup) {
  ControllerFixture fixture(R"({
    "plugins": [
      {"id": "core", "displayName": "Driftcell", "fileName": "Driftcell"},
      {"id": "mark", "displayName": "[b|Bold] [c=support|Pad]", "fileName": "Mark", "formats": ["au", "vst3"]}],
    "releases": [
      {"version": "1.0.0", "plugins": ["core", "mark"]},
      {"version": "2.0.0", "plugins": ["core"],
       "notes": "Fixed [b|the clicks] in the [u|tail]\n* [b|Faster] start-up"}]})");
  fixture.writeConfiguration();
  fixture.install({L"core", L"mark"}, L"1.0.0");
  writePreviewSetting(false);
  fixture.startToIdle();
  auto screen = fixture.controller().showUpdateScreen();
  fixture.frame();
  fixture.click(*screen->getVersionItems().front());
  ASSERT_EQ(screen->getVersionItems().front()->release.version, parseVersion(L"2.0.0"));
  fixture.frame();

  const ui::Label& warning = *screen->getMissingProductsWarning()->getLabel();
  EXPECT_EQ(warning.displayText, kMissingFirstLine + L"[b|Bold] [c=support|Pad]");
  EXPECT_FALSE(warning.isMouseEnabled());
  for (const auto& paragraph : warning.paragraphs) {
    for (const auto& run : paragraph.runs) EXPECT_TRUE(!run.bold && !run.underline && run.link.empty());
  }

  const auto& body = screen->getReleaseInfoItems().front()->getBody()->getChildren();
  ASSERT_EQ(body.size(), 2u);
  const auto& note = dynamic_cast<const ui::Label&>(*body[0]);
  EXPECT_EQ(note.displayText, L"Fixed the clicks in the tail");
  const auto& bullet = dynamic_cast<const ui::Label&>(*body[1]->getChildren().at(1));
  EXPECT_EQ(bullet.displayText, L"Faster start-up");
  // The styled words, as runs of their own.
  const auto styledWords = [](const ui::Label& label) {
    std::vector<std::wstring> words;
    for (const auto& paragraph : label.paragraphs) {
      for (const auto& run : paragraph.runs) {
        if (!run.bold && !run.underline) continue;
        words.push_back(std::wstring(run.bold ? L"bold " : L"underlined ") +
                        label.displayText.substr(run.start, run.length));
      }
    }
    return words;
  };
  EXPECT_EQ(styledWords(note), (std::vector<std::wstring>{L"bold the clicks", L"underlined tail"}));
  EXPECT_EQ(styledWords(bullet), (std::vector<std::wstring>{L"bold Faster"}));
  // Rendered once the warning is open.
  fixture.waitFor([&] {
    fixture.frame();
    return screen->getMissingProductsWarning()->getFraction() == 1.0f;
  });
  EXPECT_TRUE(fixture.savePng(test::renderPath("update_screen_index_text.png")));
}

TEST(UpdateScreenPreviewsOnly, ForwardedUpdateOpensTheScreenWithoutALatestRelease) {
  ControllerFixture fixture(test::kPreviewsOnlyCatalogue);
  fixture.writeConfiguration();
  writePreviewSetting(false);
  fixture.start({L"--update"});
  fixture.waitFor([&] { return fixture.controller().getMode() == modes::update; });
  fixture.frame();
  auto screen = boost::dynamic_pointer_cast<UpdateScreen>(fixture.controller().getContentContainer()->getChildren().back());
  ASSERT_TRUE(screen);
  EXPECT_EQ(rows(*screen), (std::vector<std::string>{"  1.1.0 - Preview (hidden)", "  1.0.0 - Preview (hidden)"}));
  EXPECT_FALSE(screen->getUpdateButton()->enabled);

  // With previews shown the newest preview is the choice.
  fixture.click(*screen->getPreviewCheckbox());
  EXPECT_EQ(rows(*screen), (std::vector<std::string>{"> 1.1.0 - Preview", "  1.0.0 - Preview"}));
  EXPECT_TRUE(screen->getUpdateButton()->enabled);
  EXPECT_TRUE(fixture.reports.empty());
}

TEST(UpdateScreenNoPreviews, ShowingPreviewsWithoutAnyShowsTheNotice) {
  ControllerFixture fixture(test::kCatalogueWithoutCore);
  fixture.writeConfiguration();
  writePreviewSetting(true);
  fixture.startToIdle();
  auto screen = fixture.controller().showUpdateScreen();
  fixture.frame();
  EXPECT_TRUE(screen->getNoPreviewsLabel()->isLaidOut());
  EXPECT_TRUE(screen->getNoPreviewsLabel()->hasLayerPaint());
  EXPECT_EQ(rows(*screen), std::vector<std::string>{"> 1.0.0 - Latest Stable"});
  // Without a core the controller installs nothing and the screen stays.
  fixture.click(*screen->getUpdateButton());
  EXPECT_EQ(fixture.controller().getMode(), modes::update);
}

}  // namespace
}  // namespace corvalynth
