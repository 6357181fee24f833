/*
 * Tests how Label turns "[attribute|text]" markup into display text, runs and paragraphs, and how
 * clicks on link runs emit linkActivated. The fixture adds each label to a headless root and steps
 * once, because parsing and layout happen in the update pass. describeRuns flattens runs into
 * "attribute:text" strings for comparison. LabelLinkTest builds one label with two links and
 * records every identifier it fires. The link tests drive the pointer to piece centres found
 * through the layout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/HeadlessDriver.h"
#include "ui/core/UI.h"
#include "ui/widgets/Label.h"

namespace corvalynth::ui {
namespace {

// A run as "attribute:text", the attribute "", "b", "u" or "c=" + link.
std::vector<std::wstring> describeRuns(const Label& label) {
  // Checks bold first, then underline, then link, so a run that has several attributes is shown
  // only by the first one found.
  std::vector<std::wstring> out;
  for (const auto& paragraph : label.paragraphs) {
    for (const auto& run : paragraph.runs) {
      std::wstring attribute = run.bold ? L"b" : run.underline ? L"u" : !run.link.empty() ? L"c=" + run.link : L"";
      out.push_back(attribute + L":" + label.displayText.substr(run.start, run.length));
    }
  }
  return out;
}

class LabelTextTest : public ::testing::Test {
 protected:
  boost::shared_ptr<Label> add(const std::wstring& text) {
    auto label = boost::make_shared<Label>();
    label->setText(text);
    driver.root().addChild(label);
    driver.step();
    return label;
  }
  // The window point at the middle of the first piece whose text is `word`.
  gfx::Point pieceCentre(const Label& label, const std::wstring& word) {
    for (const auto& line : label.lines) {
      for (const auto& piece : line.pieces) {
        // Matches on the piece's text in displayText and returns the first match, so the words
        // searched for must be unique in the label.
        if (label.displayText.substr(piece.start, piece.length) == word) {
          // Piece rectangles are local to the label. The driver clicks in window coordinates, so
          // the centre is converted with toWindow.
          const gfx::Point at = label.toWindow({piece.rect.centerX(), piece.rect.centerY()});
          return at;
        }
      }
    }
    // Records the failure but returns a point, so the test keeps running.
    ADD_FAILURE() << "no piece for the word";
    return {};
  }
  platform::HeadlessDriver driver{300, 100};
};

TEST_F(LabelTextTest, MarkupBecomesRunsAndMalformedMarkupStaysLiteral) {
  struct Case {
    std::wstring source;
    std::wstring display;
    std::vector<std::wstring> runs;
  };
  const std::vector<Case> cases{
      {L"Select [c=selectAll|all] / [c=selectNone|none]", L"Select all / none",
       {L":Select ", L"c=selectAll:all", L": / ", L"c=selectNone:none"}},
      {L"[b|one] two [|three] [u|four]", L"one two three four",
       {L"b:one", L": two ", L":three", L": ", L"u:four"}},
      // Unknown tags show their text plain.
      {L"[U|a][c=|b][bu|c]", L"abc", {L":a", L":b", L":c"}},
      // "[" without "|" or without "]" after it, and lone "|" and "]".
      {L"a [b c", L"a [b c", {L":a ", L":[b c"}},
      {L"a [b|c", L"a [b|c", {L":a ", L":[b|c"}},
      {L"x | y ] z", L"x | y ] z", {L":x | y ] z"}},
      // No nesting: the first "]" ends the element.
      {L"[b|x[u|y]z]", L"x[u|yz]", {L"b:x[u|y", L":z]"}},
      // An element never reaches into the next paragraph.
      {L"[b|x\ny]", L"[b|x\ny]", {L":[b|x\n", L":y]"}},
      // An empty element text gives a run of length 0.
      {L"a[b|]c", L"ac", {L":a", L"b:", L":c"}},
      {L"", L"", {}},
      {L"a\n", L"a\n", {L":a\n"}},
  };
  // Each label is removed after its case, so the next case's label is the only child left.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source.begin(), c.source.end()));
    auto label = add(c.source);
    EXPECT_EQ(label->displayText, c.display);
    EXPECT_EQ(describeRuns(*label), c.runs);
    label->removeFromParent();
  }
}

TEST_F(LabelTextTest, LiteralMarkupShowsAnyTextAsTypedWithoutAttributes) {
  const std::wstring texts[] = {
      L"[b|bold] [u|under] [c=evil|click]", L"[[b|x]]", L"a [ b | c ] d", L"[|[]", L"[", L"x[u|y]z|]",
      L"[b|one\ntwo]\n[c=x|", L"",
  };
  for (const std::wstring& text : texts) {
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    // Whatever the input, the escaped form displays exactly as typed and yields only plain runs.
    // With no links, the label takes no mouse input.
    auto label = add(Label::literalMarkup(text));
    EXPECT_EQ(label->displayText, text);
    for (const std::wstring& run : describeRuns(*label)) EXPECT_EQ(run.front(), L':');
    EXPECT_FALSE(label->isMouseEnabled());
    label->removeFromParent();
  }
  // Beside the caller's own elements, which keep their meaning.
  auto label = add(L"[b|Name:] " + Label::literalMarkup(L"[c=x|y]"));
  EXPECT_EQ(label->displayText, L"Name: [c=x|y]");
  EXPECT_EQ(describeRuns(*label).front(), L"b:Name:");
}

TEST_F(LabelTextTest, ParagraphsEndWithTheirLineFeed) {
  // "one\ntwo\n" makes paragraphs "one\n" at 0 with 4 characters, "two\n" at 4, and an empty third
  // paragraph at 8 after the final line feed.
  auto label = add(L"one\ntwo\n");
  ASSERT_EQ(label->paragraphs.size(), 3u);
  EXPECT_EQ(label->paragraphs[0].start, 0u);
  EXPECT_EQ(label->paragraphs[0].count, 4u);
  EXPECT_EQ(label->paragraphs[1].start, 4u);
  EXPECT_EQ(label->paragraphs[2].start, 8u);
  EXPECT_EQ(label->paragraphs[2].count, 0u);
  // An empty text still gives one, empty, paragraph.
  EXPECT_EQ(add(L"")->paragraphs.size(), 1u);
}

TEST_F(LabelTextTest, MarkupOffShowsTheSourceAndTextCaseKeepsLinkIdentifiers) {
  auto literal = boost::make_shared<Label>();
  // markupEnabled is set before the text and before the first step, so the source is never parsed
  // as markup.
  literal->markupEnabled = false;
  literal->setText(L"[b|x] [c=go|y]");
  driver.root().addChild(literal);
  driver.step();
  EXPECT_EQ(literal->displayText, L"[b|x] [c=go|y]");
  EXPECT_FALSE(literal->isMouseEnabled());

  auto upper = add(L"Select [c=selectAll|all]");
  // TextCase 1 makes the displayed text upper case, while the link identifier keeps its original
  // case.
  upper->setStyle<styles::TextCase>(1);
  driver.step();
  EXPECT_EQ(upper->displayText, L"SELECT ALL");
  EXPECT_EQ(describeRuns(*upper), (std::vector<std::wstring>{L":SELECT ", L"c=selectAll:ALL"}));
}

TEST_F(LabelTextTest, TheTextIsParsedInTheNextUpdatePass) {
  auto label = add(L"old");
  label->setText(L"[b|new]");
  // setText only stores the source. displayText keeps the old value until the next step parses it.
  EXPECT_EQ(label->displayText, L"old");
  driver.step();
  EXPECT_EQ(label->displayText, L"new");
}

class LabelLinkTest : public LabelTextTest {
 protected:
  LabelLinkTest() {
    label = add(L"Select [c=selectAll|all] / [c=selectNone|none]");
    // owner bounds the connection's lifetime. fired collects identifiers in click order.
    label->linkActivated.connect(owner, [this](Label&, const std::wstring& id) { fired.push_back(id); });
  }
  boost::shared_ptr<Label> label;
  boost::shared_ptr<int> owner = boost::make_shared<int>(0);
  std::vector<std::wstring> fired;
};

TEST_F(LabelLinkTest, AClickOnALinkEmitsItsIdentifier) {
  ASSERT_TRUE(label->isMouseEnabled());
  // The test driver finds the label by what it shows and by its source.
  EXPECT_EQ(driver.findText(L"Select all / none"), label);
  EXPECT_EQ(driver.findText(label->text), label);
  // findText matches the whole shown text or the source, not a prefix such as "Select".
  EXPECT_FALSE(driver.findText(L"Select"));
  const gfx::Point all = pieceCentre(*label, L"all");
  // click returns true because the label takes presses that land on a link.
  EXPECT_TRUE(driver.click(all.x, all.y));
  const gfx::Point none = pieceCentre(*label, L"none");
  driver.click(none.x, none.y);
  EXPECT_EQ(fired, (std::vector<std::wstring>{L"selectAll", L"selectNone"}));
  // The pointer over a link shows the pointing hand.
  EXPECT_EQ(label->getStyles().valueOf<styles::MouseCursor>(),
            MouseCursor::getSystemCursor(SystemMouseCursor::PointingHand));
}

TEST_F(LabelLinkTest, PressAndReleaseMustMeetOnTheSameLinkOfTheSameLayout) {
  const gfx::Point all = pieceCentre(*label, L"all");
  const gfx::Point none = pieceCentre(*label, L"none");
  const gfx::Point plain = pieceCentre(*label, L"Select ");

  driver.move(all.x, all.y);
  EXPECT_TRUE(driver.press());
  driver.move(plain.x, plain.y);
  // Press on "all", release on plain text: no link fires.
  driver.release();

  driver.move(all.x, all.y);
  driver.press();
  driver.move(none.x, none.y);
  // Press on "all", release on "none": no link fires either, because both ends must be the same
  // link.
  driver.release();

  // The right button neither fires nor takes the events.
  driver.move(all.x, all.y);
  // The right button is not handled, so press and release both return false.
  EXPECT_FALSE(driver.press(1));
  EXPECT_FALSE(driver.release(1));

  // A new layout between press and release cancels the press.
  driver.press();
  label->setAlignment(Label::AlignStart);
  driver.step();
  // The layout is new but "all" stays at the same point, so only the new layout can be what
  // cancels the press.
  ASSERT_EQ(pieceCentre(*label, L"all"), all);
  driver.release();
  // None of the three attempts fired anything.
  EXPECT_TRUE(fired.empty());
}

TEST_F(LabelLinkTest, HoverLightsALinkAtOnceAndKeepsAPressThatComesBack) {
  const gfx::Point all = pieceCentre(*label, L"all");
  const gfx::Point plain = pieceCentre(*label, L"Select ");
  driver.move(all.x, all.y);
  driver.step();
  // Hover is set in the step after the move, without waiting for any delay.
  EXPECT_TRUE(label->lines[0].runs[1].hovered);
  driver.press();
  driver.move(plain.x, plain.y);  // the cursor turns back to the arrow
  driver.step();
  EXPECT_EQ(label->getStyles().valueOf<styles::MouseCursor>(), MouseCursor::getSystemCursor(SystemMouseCursor::Arrow));
  EXPECT_FALSE(label->lines[0].runs[1].hovered);
  driver.move(all.x, all.y);
  // Coming back over "all" before the release completes the press that started there, so exactly
  // one identifier fires.
  driver.release();
  EXPECT_EQ(fired, (std::vector<std::wstring>{L"selectAll"}));
}

// A label without links takes no mouse input, so a click goes to the component below it and the
// label is never the hovered component.
TEST_F(LabelTextTest, ALabelWithoutLinksIsTransparentToTheMouse) {
  auto below = boost::make_shared<UIComponent>();
  below->setFixedSize(300, 100);
  driver.root().addChild(below);
  int presses = 0;
  const auto owner = boost::make_shared<int>(0);
  below->getMouseEventSlot(MouseEvent::Down, 0).connect(owner, [&](MouseEvent&) { ++presses; });
  auto label = add(L"plain [b|text]");
  driver.click(5, 5);
  EXPECT_EQ(presses, 1);
  EXPECT_NE(driver.ui().getHovered(), label);
}

}  // namespace
}  // namespace corvalynth::ui
