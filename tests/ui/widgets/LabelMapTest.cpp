/*
 * Tests LabelMap, which lists showing labels and their link runs in screen pixels and writes that
 * list to a file after each update pass. The test builds one label with a link, one label cut by a
 * clipping parent, one collapsed label and one label faded to zero. It then compares both
 * LabelMap::describe and the written file with tab-separated rows built the same way. Only the
 * first two labels appear, and editing a label's text rewrites the file.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <sstream>

#include "tests/support/HeadlessDriver.h"
#include "tests/support/TempRoot.h"
#include "ui/core/UI.h"
#include "ui/widgets/FadeContainer.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/LabelMap.h"

namespace corvalynth::ui {
namespace {

// Creates a label with the given text, anchors it at (x, y), and adds it to the parent.
boost::shared_ptr<Label> labelIn(UIComponent& parent, const std::wstring& text, float x, float y) {
  auto label = boost::make_shared<Label>();
  label->setText(text);
  label->anchorTopLeft(x, y);
  parent.addChild(label);
  return label;
}

// Builds one expected row: the kind, then left, top, width and height after shifting by the
// window's screen origin and rounding to whole pixels, then the text.
std::string line(const char* kind, gfx::Point origin, const gfx::Rect& rect, const std::string& text) {
  const gfx::IRect pixels = rect.makeOffset(origin.x, origin.y).round();
  std::ostringstream out;
  out << kind << '\t' << pixels.left << '\t' << pixels.top << '\t' << pixels.right - pixels.left << '\t'
      << pixels.bottom - pixels.top << '\t' << text << '\n';
  return out.str();
}

TEST(LabelMap, ListsShowingLabelsAndLinksInScreenPixelsClippedByTheirAncestors) {
  test::TempRoot root;
  platform::HeadlessDriver driver(400, 200);
  // A nonzero window position makes screen coordinates differ from window units, so the expected
  // rows prove the conversion.
  driver.window().setPosition({300, 40});
  const std::string path = root.base() + "/labels.txt";
  LabelMap map(driver.sharedUI(), path);

  auto links = labelIn(driver.root(), L"Select [c=selectAll|all]", 10, 10);
  auto clip = boost::make_shared<UIComponent>();
  clip->anchorTopLeft(0, 100);
  clip->setFixedSize(400, 40);
  clip->setClipChildren(true);
  driver.root().addChild(clip);
  // The clip spans y 100 to 140, and this label starts at 130, so only its top 10 units show. Its
  // tab appears as a space in the expected text.
  auto cut = labelIn(*clip, L"Half\tshown", 5, 30);
  labelIn(driver.root(), L"Collapsed", 10, 60)->setVisible(false, true);
  auto fade = boost::make_shared<FadeContainer>();
  // Fading to 0 at once leaves the "Faded" label out of the list, like the collapsed one.
  fade->fadeTo(0, true);
  driver.root().addChild(fade);
  labelIn(*fade, L"Faded", 0, 0);
  driver.step();

  const gfx::Point origin = driver.window().uiToScreen({0, 0});
  ASSERT_GT(origin.x, 0) << "screen pixels, not window units";
  const Label::Run& piece = links->lines.at(0).pieces.at(1);
  ASSERT_EQ(piece.link, L"selectAll");
  const std::string expected =
      line("label", origin, links->getBounds(), "Select all") +
      line("link", origin, piece.rect.makeOffset(10, 10), "selectAll") +
      line("label", origin, gfx::Rect::MakeLTRB(5, 130, 5 + cut->getSize().width, 140), "Half shown");
  EXPECT_EQ(LabelMap::describe(driver.ui()), expected);
  EXPECT_EQ(test::readFile(path), expected) << "written after the update pass";

  cut->setText(L"Changed");
  driver.step();
  // The file is written again after the next step, with the new text.
  EXPECT_NE(test::readFile(path).find("Changed"), std::string::npos);
}

}  // namespace
}  // namespace corvalynth::ui
