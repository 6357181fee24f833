#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gfx/RecordingCanvas.h"
#include "tests/support/HeadlessDriver.h"
#include "ui/core/TextStylePresets.h"
#include "ui/core/UI.h"
#include "ui/widgets/Label.h"

namespace corvalynth::ui {
namespace {

class LabelLayoutTest : public ::testing::Test {
 protected:
  // A label in the monospaced preset, so that widths count characters.
  boost::shared_ptr<Label> add(const std::wstring& text, int overflowMode = 0, float maxChars = -1) {
    auto label = boost::make_shared<Label>();
    label->setStyles(styleMono12);
    label->setText(text);
    label->overflowMode = static_cast<Label::OverflowMode>(overflowMode);
    driver.root().addChild(label);
    driver.step();
    advance = label->measureText(label->getFont(), L"x");
    if (maxChars >= 0) {
      label->setMaxWidth(maxChars * advance);
      driver.step();
    }
    return label;
  }
  static std::vector<std::wstring> lineTexts(const Label& label) {
    std::vector<std::wstring> out;
    for (const auto& line : label.lines) out.push_back(label.displayText.substr(line.start, line.count));
    return out;
  }
  platform::HeadlessDriver driver{400, 200};
  float advance = 0;
};

TEST_F(LabelLayoutTest, LineHeightsWithAndWithoutLeading) {
  auto empty = boost::make_shared<Label>();
  empty->setPadding(2, 0, 3, 0);
  driver.root().addChild(empty);
  driver.step();
  ASSERT_EQ(empty->lines.size(), 1u);
  EXPECT_EQ(empty->textWidth, 0);
  EXPECT_EQ(empty->textHeight, 15);
  EXPECT_EQ(empty->getSize().height, 18);

  auto two = boost::make_shared<Label>();
  two->setText(L"one\ntwo");
  driver.root().addChild(two);
  driver.step();
  EXPECT_EQ(two->lines.size(), 2u);
  EXPECT_EQ(two->textHeight, 26);
  two->setStyle<styles::TextLeading>(4);
  driver.step();
  EXPECT_EQ(two->textHeight, 30);
  EXPECT_EQ(two->lines[1].pieces[0].rect.top, 17);
}

TEST_F(LabelLayoutTest, WordWrapBreaksAfterBreakCharactersOrWhereAWordStopsFitting) {
  struct Case {
    std::wstring text;
    std::vector<std::wstring> lines;
  };
  // Ten characters wide: a glyph fits while its right edge stays inside, and
  // the line then takes one character less than fitted.
  const std::vector<Case> cases{
      {L"xxxxxxxxxxxxxxxxxxxx", {L"xxxxxxxxx", L"xxxxxxxxx", L"xx"}},
      {L"aaaa bbbbbbbb", {L"aaaa ", L"bbbbbbbb"}},
      // A blank right after the fitting part stays on its line.
      {L"aaaaaaaaa bb", {L"aaaaaaaaa ", L"bb"}},
      // A break character in an earlier run does not count.
      {L"aaa [b|bbbbbbbbbbbb]", {L"aaa bbbbb", L"bbbbbbb"}},
      // A line that is full still takes the first character of the next run.
      {L"aaaaaaaaa[b|bbb]", {L"aaaaaaaaab", L"bb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    auto label = add(c.text, 1, 10);
    EXPECT_EQ(lineTexts(*label), c.lines);
    EXPECT_EQ(label->textHeight, 13.0f * c.lines.size());  // the preset's line height
    label->removeFromParent();
  }
}

TEST_F(LabelLayoutTest, EllipsisModeCutsTheParagraphAndDrawsTheEllipsis) {
  auto label = add(L"xxxxxxxxxxxxxxxxxxxx [u|more]\nshort", 2, 10);
  EXPECT_FALSE(label->truncated);  // the last paragraph fits
  ASSERT_EQ(label->lines.size(), 2u);
  const auto& cut = label->lines[0];
  ASSERT_EQ(cut.pieces.size(), 1u);  // later runs of the cut paragraph are not shown
  EXPECT_TRUE(cut.pieces[0].ellipsis);
  EXPECT_EQ(cut.pieces[0].length, 8u);  // room for 10 less the ellipsis, one less than fitted
  EXPECT_EQ(cut.count, 0u);

  auto single = add(L"xxxxxxxxxxxxxxxxxxxx", 2, 10);
  EXPECT_TRUE(single->truncated);
  gfx::RecordingCanvas canvas({400, 200});
  single->draw(canvas);
  const gfx::GlyphID ellipsis = single->getFont().unicharToGlyph(U'\u2026');
  const auto drawn = std::count_if(canvas.calls().begin(), canvas.calls().end(), [&](const auto& call) {
    return call.name == "drawGlyphs" && call.glyphs == std::vector<gfx::GlyphID>{ellipsis};
  });
  EXPECT_EQ(drawn, 1);
}

TEST_F(LabelLayoutTest, AlignmentShiftsEachLineInsideTheGivenWidth) {
  auto label = add(L"xx\nxxxx", 0);
  label->setPadding(0, 4, 0, 6);
  label->setFixedWidth(100);
  label->setAlignment(Label::AlignCentre);
  driver.step();
  // A paragraph's line feed is measured with its line.
  const float first = label->measureText(label->getFont(), L"xx\n");
  EXPECT_NEAR(label->lines[0].pieces[0].rect.left, (100 - (first + 10)) / 2 + 6, 0.01);
  EXPECT_NEAR(label->lines[1].pieces[0].rect.left, (100 - (4 * advance + 10)) / 2 + 6, 0.01);
  label->setAlignment(Label::AlignEnd);
  driver.step();
  EXPECT_NEAR(label->lines[1].pieces[0].rect.left, 100 - (4 * advance + 4), 0.01);

  // Natural width: the label is exactly its text, whatever size is set.
  label->setAlignment(Label::AlignNaturalWidth);
  driver.step();
  EXPECT_NEAR(label->getSize().width, std::ceil(4 * advance) + 10, 0.01);
}

TEST_F(LabelLayoutTest, TextPositionQueries) {
  auto label = add(L"aaaa bbbbbbbb", 1, 10);
  ASSERT_EQ(label->getLineCount(), 2);
  const auto length = static_cast<std::int32_t>(label->displayText.size());
  EXPECT_EQ(label->getIndexAtPoint(3, 100), length);  // below the last line
  EXPECT_EQ(label->getIndexAtPoint(3, -1), 0);
  EXPECT_EQ(label->getIndexAtPoint(100, 5), 4);  // before the break character
  EXPECT_EQ(label->getIndexAtPoint(100, 20), length);
  EXPECT_EQ(label->getLineOfIndex(5), 1);
  EXPECT_EQ(label->getLineStart(1), 5);
  EXPECT_EQ(label->getLineLength(1), 8);
  EXPECT_EQ(label->getLineLength(2), 0);
  const gfx::Point end = label->getPointOfIndex(1000);
  EXPECT_NEAR(end.x, 8 * advance, 0.01);
  EXPECT_EQ(end.y, 13);
}

TEST_F(LabelLayoutTest, ACutLabelShowsItsTextInFullWhenThePointerRests) {
  auto label = add(L"xxxxxxxxxxxxxxxxxxxx [b|end]", 2, 10);
  label->setMouseEnabled(true);  // no link in it: its owner makes it a mouse target
  label->anchorTopLeft(50, 60);
  driver.step();
  ASSERT_TRUE(label->truncated);

  driver.move(55, 65);
  driver.step(500);
  EXPECT_FALSE(label->getToolTip());
  driver.step(1);
  ASSERT_TRUE(label->getToolTip());
  auto tip = boost::dynamic_pointer_cast<Label>(label->getToolTip()->getChildren().at(0));
  ASSERT_TRUE(tip);
  driver.step();
  EXPECT_EQ(tip->displayText, label->displayText);
  EXPECT_EQ(tip->getWindowPosition(), (gfx::Point{60, 50}));  // 20 above the pointer, inside the overlay's padding
  EXPECT_EQ(tip->getMaxSize().width, 380);                    // the root's width less 20
  EXPECT_FALSE(driver.ui().getHovered() == tip);

  // Any press on the label closes it; resting again opens it again.
  driver.press();
  driver.release();
  EXPECT_FALSE(label->getToolTip());
  EXPECT_FALSE(tip->getUI());
  driver.move(56, 65);
  driver.move(57, 65);
  driver.move(56, 65);
  driver.step(600);
  EXPECT_FALSE(label->getToolTip());  // not armed again until the pointer enters anew
  driver.move(300, 150);
  driver.move(56, 65);
  driver.step(501);
  ASSERT_TRUE(label->getToolTip());
  // Leaving the label closes it at the next frame.
  driver.move(300, 150);
  driver.step();
  EXPECT_FALSE(label->getToolTip());
}

}  // namespace
}  // namespace corvalynth::ui
