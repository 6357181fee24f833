// The release row and the release notes block on a headless driver with its
// fake clock.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "desktop/headless/HeadlessDesktopServices.h"
#include "foundation/process/OsHelpers.h"
#include "platform/DesktopServices.h"
#include "screens/installer/ReleaseInfoItem.h"
#include "screens/installer/VersionItem.h"
#include "sdk/src/common/util/TextUtils.h"
#include "sdk/src/common/util/Version.h"
#include "server/ServerApi.h"
#include "tests/screens/installer/ControllerFixture.h"
#include "tests/support/Fixtures.h"
#include "tests/support/HeadlessDriver.h"
#include "tests/support/ScopedGlobal.h"
#include "ui/core/Property.h"
#include "ui/core/StyleKeys.h"
#include "ui/widgets/FadeContainer.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ListContainer.h"

namespace corvalynth {
namespace {

// Every release built here carries the same date, so the date label can be checked as one fixed
// string. Only the version, the notes and the preview flag vary between calls.
Release release(const wchar_t* version, const std::wstring& notes = L"", bool preview = false) {
  Release result;
  result.version = parseVersion(version);
  result.date = 19723;  // 2024-01-01
  result.notes = notes;
  result.preview = preview;
  return result;
}

struct Stage {
  // useBundleResources runs in the constructor body, so it runs after the driver member is already
  // built but before any component is added through add.
  Stage() { test::useBundleResources(); }
  template <typename T>
  boost::shared_ptr<T> add(boost::shared_ptr<T> component) {
    // add attaches the component to the root and steps once, so the component is laid out and
    // painted before any check reads it. It returns the same pointer so a test can create and
    // place a component in one line.
    driver.root().addChild(component);
    driver.step();
    return component;
  }
  // An 800 by 600 headless window: each test only needs room for a single row or block.
  platform::HeadlessDriver driver{800, 600};
};

TEST(VersionItem, NewRowIsDimmedAtOnceAndShowsVersionAndSuffix) {
  Stage stage;
  auto item = boost::make_shared<ui::VersionItem>();
  item->setRelease(release(L"1.2.3"));
  stage.add(item);
  // A new row starts at selection 0. It is therefore drawn through a layer paint, the dimmed look,
  // from its first frame, and its check mark is fully transparent.
  EXPECT_TRUE(item->hasLayerPaint());
  EXPECT_EQ(item->selectionValue(), 0.0f);
  EXPECT_EQ(item->getCheckMark()->getOpacity(), 0.0f);
  EXPECT_EQ(item->getLabel()->getText(), L"1.2.3");

  // The text follows the suffix, not a new release alone.
  item->setRelease(release(L"2.0.0"));
  // Setting a release alone leaves the label unchanged, even after a step. The text is rebuilt
  // only when the suffix is set, and it then uses the latest release: 2.0.0 followed by " -
  // Latest".
  stage.driver.step();
  EXPECT_EQ(item->getLabel()->getText(), L"1.2.3");
  item->setSuffix(L" - Latest");
  stage.driver.step();
  EXPECT_EQ(item->getLabel()->getText(), L"2.0.0 - Latest");

  // This row never gets a release, so its version contributes no text and the label shows the
  // suffix alone.
  auto blank = stage.add(boost::make_shared<ui::VersionItem>());
  blank->setSuffix(L" - Preview");
  stage.driver.step();
  EXPECT_EQ(blank->getLabel()->getText(), L" - Preview");
}

TEST(VersionItem, SelectionAnimatesAndReversesWithoutAJump) {
  Stage stage;
  auto item = stage.add(boost::make_shared<ui::VersionItem>());
  item->setSelected(true);
  // The tolerance of 0.2 accepts any value from 0.3 to 0.7 after 50 ms on the fake clock, so the
  // check does not depend on the exact easing curve.
  stage.driver.step(50);
  const float midway = item->selectionValue();
  EXPECT_NEAR(midway, 0.5f, 0.2f);
  item->setSelected(false);
  // Deselecting mid-way keeps the value reached so far. The animation turns back from there rather
  // than jumping to either end.
  EXPECT_FLOAT_EQ(item->selectionValue(), midway);
  stage.driver.step(100);
  // The extra step after 100 ms lets the finished animation settle at exactly 0, which puts the
  // layer paint back.
  stage.driver.step();
  EXPECT_EQ(item->selectionValue(), 0.0f);
  EXPECT_TRUE(item->hasLayerPaint());

  item->setSelected(true);
  // Ten default-length steps are enough to finish. At 1 the row drops its layer paint, so a fully
  // selected row is drawn without the dimming filter.
  for (int i = 0; i < 10; ++i) stage.driver.step();
  EXPECT_EQ(item->selectionValue(), 1.0f);
  EXPECT_FALSE(item->hasLayerPaint());
  EXPECT_EQ(item->getCheckMark()->getOpacity(), 1.0f);
  // Selecting a selected row keeps it fully selected.
  item->setSelected(true);
  EXPECT_EQ(item->selectionValue(), 1.0f);
}

TEST(VersionItem, ClickAnywhereOnTheRowFiresClickedEvenWhenSelected) {
  Stage stage;
  auto item = stage.add(boost::make_shared<ui::VersionItem>());
  item->setRelease(release(L"1.0.0"));
  item->setSelected(true);
  int clicks = 0;
  EventTokenProvider tokens;
  item->clicked.connect(tokens.getToken(), [&](ui::VersionItem&) { ++clicks; });
  // Hovering the label also counts as hovering the row, so the row's background takes the hover
  // tint.
  stage.driver.moveTo(*item->getLabel());
  EXPECT_EQ(item->backgroundColor, 0x10FFFFFFu);
  stage.driver.press();
  stage.driver.release();
  // A press and release over the label and a click at (5, 5) inside the row make two clicks. The
  // row stays selected because it only reports clicks; it never toggles itself.
  stage.driver.click(5, 5);
  EXPECT_EQ(clicks, 2);
  EXPECT_TRUE(item->selected);
  // Moving the pointer well away from the row clears the background back to 0.
  stage.driver.move(700, 500);
  EXPECT_EQ(item->backgroundColor, 0u);
}

// A body child in words: a note line's text, "• text" for a bullet row,
// "notice" for the preview notice.
std::vector<std::wstring> bodyLines(const ui::ReleaseInfoItem& block) {
  std::vector<std::wstring> lines;
  // A child that is a Label is a plain note line. Any other child is taken as a bullet row whose
  // text label sits at index 1. The "• " prefix added for bullets is two characters, which the
  // length bound in the long-notes test allows for.
  for (const auto& child : block.getBody()->getChildren()) {
    if (auto label = boost::dynamic_pointer_cast<ui::Label>(child)) {
      // rfind with position 0 is a prefix test. Only the opening words of the notice are matched,
      // because the full notice also carries a link.
      lines.push_back(label->getText().rfind(L"This is an update preview", 0) == 0 ? L"notice" : label->getText());
    } else {
      auto text = boost::dynamic_pointer_cast<ui::Label>(child->getChildren().at(1));
      lines.push_back(L"• " + text->getText());
    }
  }
  return lines;
}

TEST(ReleaseInfoItem, NotesBecomeLinesBulletsAndAPreviewNotice) {
  Stage stage;
  struct Case {
    std::wstring notes;
    bool preview;
    std::vector<std::wstring> lines;
  };
  // The cases pin down the parsing rules. "* " starts a bullet and an empty line stays as an empty
  // label. "*" with no space after it stays plain text, and a lone "* " gives an empty bullet. A
  // trailing newline adds no line. The preview notice comes before the notes, and empty notes with
  // no preview leave the body empty.
  const std::vector<Case> cases = {
      {L"plain\n\n* bullet\n", false, {L"plain", L"", L"• bullet"}},
      {L"", false, {}},
      {L"", true, {L"notice"}},
      {L"first\nlast", true, {L"notice", L"first", L"last"}},
      {L"*star\n* ", false, {L"*star", L"• "}},
  };
  for (const Case& c : cases) {
    auto block = stage.add(boost::make_shared<ui::ReleaseInfoItem>());
    block->setRelease(release(L"2.1.0", c.notes, c.preview));
    stage.driver.step();
    // The notes are streamed as UTF-8, so a failing case prints the input it came from.
    EXPECT_EQ(bodyLines(*block), c.lines) << wideToUtf8(c.notes);
    EXPECT_EQ(block->getVersionLabel()->getText(), L"2.1.0");
    EXPECT_EQ(block->getDateLabel()->getText(), L"2024-01-01");
    // Each block is removed before the next one is added, so the root holds one block at a time.
    block->removeFromParent();
  }

  // Never set: version 0 on the first day of the epoch. The same version
  // again changes nothing, notes included.
  auto block = stage.add(boost::make_shared<ui::ReleaseInfoItem>());
  EXPECT_EQ(block->getVersionLabel()->getText(), L"0.0.0");
  EXPECT_EQ(block->getDateLabel()->getText(), L"1970-01-01");
  // Both calls happen before any step and use the same version. The second call is ignored, notes
  // included, so the body keeps "one".
  block->setRelease(release(L"1.0.0", L"one"));
  block->setRelease(release(L"1.0.0", L"two\nthree"));
  stage.driver.step();
  EXPECT_EQ(bodyLines(*block), std::vector<std::wstring>{L"one"});
}

TEST(ReleaseInfoItem, LongNotesEndInAnEllipsisLine) {
  Stage stage;
  std::wstring manyLines;
  // 50,000 bullet lines test the limit on the number of lines. The one-million-character single
  // line tests the limit on total characters.
  for (int i = 0; i < 50'000; ++i) manyLines += L"* line " + std::to_wstring(i) + L"\n";
  const std::wstring oneLongLine(1'000'000, L'x');
  for (const std::wstring& notes : {manyLines, oneLongLine}) {
    auto block = stage.add(boost::make_shared<ui::ReleaseInfoItem>());
    block->setRelease(release(L"2.1.0", notes));
    stage.driver.step();
    const std::vector<std::wstring> lines = bodyLines(*block);
    ASSERT_FALSE(lines.empty());
    // The bound accepts at most 200 shown lines plus the closing ellipsis line.
    EXPECT_LE(lines.size(), 201u);
    EXPECT_EQ(lines.back(), L"\u2026");
    std::size_t shown = 0;
    for (const std::wstring& line : lines) shown += line.size();
    // At most 20,000 characters are shown. Two characters per line are added to the bound to cover
    // the "• " prefix that bodyLines puts before each bullet.
    EXPECT_LE(shown, 20'000u + 2 * lines.size());
    block->removeFromParent();
  }
  // Notes within the bounds are shown whole.
  auto block = stage.add(boost::make_shared<ui::ReleaseInfoItem>());
  // 10,000 characters plus a short second line fall within both limits, so nothing is cut and no
  // ellipsis appears.
  block->setRelease(release(L"2.1.0", std::wstring(10'000, L'y') + L"\nlast"));
  stage.driver.step();
  EXPECT_EQ(bodyLines(*block), (std::vector<std::wstring>{std::wstring(10'000, L'y'), L"last"}));
}

TEST(ReleaseInfoItem, OnlyTheChosenBlockKeepsTheInheritedColours) {
  Stage stage;
  auto block = boost::make_shared<ui::ReleaseInfoItem>();
  block->setRelease(release(L"2.1.0", L"* dot", true));
  stage.add(block);
  const auto& styles = block->getStyles();
  // Shifting right by 24 keeps only the top byte of the alert colour, which must be 0x20 while the
  // block is not chosen. The text colour equals the foreground colour.
  EXPECT_EQ(styles.valueOf<ui::styles::AlertColor>() >> 24, 0x20u);
  EXPECT_EQ(styles.valueOf<ui::styles::TextColor>(), styles.valueOf<ui::styles::ForegroundColor>());
  // Once selected, both colours equal the root's own values, so the chosen block no longer
  // overrides what it inherits.
  ui::writeProperty(*block, block->selected, true);
  stage.driver.step();
  EXPECT_EQ(styles.valueOf<ui::styles::AlertColor>(), stage.driver.root().getStyles().valueOf<ui::styles::AlertColor>());
  EXPECT_EQ(styles.valueOf<ui::styles::TextColor>(), stage.driver.root().getStyles().valueOf<ui::styles::TextColor>());
}

TEST(ReleaseInfoItem, SupportLinkStartsAMailWithTheBlocksVersion) {
  Stage stage;
  auto services = std::make_shared<platform::HeadlessDesktopServices>();
  platform::installDesktopServices(services);
  // ScopedRestore uninstalls the headless services when the test ends, even after a failed ASSERT,
  // so later tests do not see them.
  test::ScopedRestore uninstall([] { platform::installDesktopServices(nullptr); });
  auto block = stage.add(boost::make_shared<ui::ReleaseInfoItem>());
  block->setRelease(release(L"2.1.0", L"", true));
  stage.driver.step();
  // With empty notes and the preview flag set, the body's first and only child is the notice
  // label.
  auto notice = boost::dynamic_pointer_cast<ui::Label>(block->getBody()->getChildren().at(0));
  ASSERT_TRUE(notice);
  const std::wstring address = test::licenceSupportAddress();
  // The notice embeds a link tagged "support" whose text is the support address.
  EXPECT_NE(notice->getText().find(L"[c=support|" + address + L"]"), std::wstring::npos);
  // A link with any other tag opens nothing.
  notice->linkActivated.emit(*notice, L"elsewhere");
  EXPECT_TRUE(services->openedUrls.empty());
  notice->linkActivated.emit(*notice, L"support");
  // The mail subject is URL-encoded, with each space written as %20. It ends with the block's own
  // version, 2.1.0, and the encoded OS version string.
  EXPECT_EQ(services->openedUrls,
            std::vector<std::wstring>{
                L"mailto:" + address + L"?subject=Bug%20Report%20from%20Corvalynth%20Installer%20-%20Preview%20"
                L"Version%202.1.0%20-%20" +
                urlEncode(osVersionString())});
}

}  // namespace
}  // namespace corvalynth
