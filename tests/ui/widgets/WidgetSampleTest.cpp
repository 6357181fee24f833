// Renders the labels, the spinner and a tool tip into one frame, checks a
// few pixels and leaves the frame as "samples/labels.png" in the build
// folder for looking at.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdlib>

#include "tests/support/HeadlessDriver.h"
#include "ui/core/TextStylePresets.h"
#include "ui/core/UI.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ListContainer.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/ToolTip.h"

namespace corvalynth::ui {
namespace {

// pixelsNear compares only the red, green and blue channels of these colours, each within 40.
constexpr std::uint32_t kLink = 0xFF4CBF4A;
constexpr std::uint32_t kHover = 0xFFFFC040;

// Pixels of about the colour inside a rectangle in window units.
int pixelsNear(platform::HeadlessDriver& driver, const gfx::Rect& r, std::uint32_t color) {
  int count = 0;
  // Walks the rectangle one window unit at a time from its top-left corner, leaving out the right
  // and bottom edges.
  for (float y = r.top; y < r.bottom; ++y) {
    for (float x = r.left; x < r.right; ++x) {
      const gfx::Color c = driver.pixel(x, y);
      // Takes the absolute difference without going below zero on unsigned values; a channel
      // matches when it is less than 40 away.
      const auto near = [](unsigned a, unsigned b) { return (a > b ? a - b : b - a) < 40; };
      if (near(gfx::ColorGetR(c), gfx::ColorGetR(color)) && near(gfx::ColorGetG(c), gfx::ColorGetG(color)) &&
          near(gfx::ColorGetB(c), gfx::ColorGetB(color))) {
        ++count;
      }
    }
  }
  return count;
}

// Returns the rectangle of the first laid-out piece whose text equals the word, moved into window
// coordinates. If no piece matches, it returns an empty Rect, over which pixelsNear counts
// nothing.
gfx::Rect pieceBounds(const Label& label, const std::wstring& word) {
  for (const auto& line : label.lines) {
    for (const auto& piece : line.pieces) {
      if (label.displayText.substr(piece.start, piece.length) == word) {
        const gfx::Point at = label.toWindow({piece.rect.left, piece.rect.top});
        return gfx::Rect::MakeXYWH(at.x, at.y, piece.rect.width(), piece.rect.height());
      }
    }
  }
  return {};
}

TEST(WidgetSample, LabelsSpinnerAndToolTip) {
  // Pins the spinner's clock to one fixed value so every run draws it at the same moment. The real
  // clock is put back at the end of the test.
  ProgressSpinner::clock = [] { return std::int64_t{250000}; };
  platform::HeadlessDriver driver(420, 300);
  driver.root().setBackgroundColor(0xFF23272E);
  driver.root().setStyles(styleText12);

  auto page = boost::make_shared<VListContainer>();
  page->spacing = 12;
  page->anchorAll(10);
  driver.root().addChild(page);

  auto links = boost::make_shared<Label>();
  // The bracketed pieces "all" and "none" are the links that the hover check below finds by their
  // text.
  links->setText(L"Select [c=selectAll|all] / [c=selectNone|none], [b|bold] and [u|underlined]");
  links->setStyle<styles::TextColorLink>(kLink);
  links->setStyle<styles::TextColorHover>(kHover);
  page->addChild(links);

  auto wrapped = boost::make_shared<Label>();
  wrapped->setText(L"Word wrap: a longer text that does not fit on one line breaks after blanks, "
                   L"and averyveryverylongwordwithoutanybreakisbrokenbetweencharacters.");
  wrapped->alignment = Label::AlignStart;
  wrapped->overflowMode = Label::WordWrap;
  wrapped->setHorizontalSizing(SizingFill);
  page->addChild(wrapped);

  auto centred = boost::make_shared<Label>();
  centred->setText(L"Centred line\nand a second, longer centred line");
  centred->alignment = Label::AlignCentre;
  centred->overflowMode = Label::WordWrap;
  centred->setHorizontalSizing(SizingFill);
  page->addChild(centred);

  auto cut = boost::make_shared<Label>();
  cut->setText(L"Ellipsis: this paragraph is too long for its maximum width and is cut");
  cut->overflowMode = Label::Ellipsis;
  // A maximum width of 250 makes this text overflow into its ellipsis; truncated is checked at the
  // end. Mouse input lets the label show its own tool tip.
  cut->setMaxWidth(250);
  cut->setMouseEnabled(true);
  page->addChild(cut);

  auto row = boost::make_shared<HListContainer>();
  row->spacing = 10;
  auto spinner = boost::make_shared<ProgressSpinner>();
  spinner->setFixedSize(40, 40);
  row->addChild(spinner);
  auto help = boost::make_shared<Label>();
  help->setText(L"Rest the pointer here for a tool tip");
  help->setMouseEnabled(true);
  auto tip = boost::make_shared<ToolTip>();
  tip->setText(L"A tool tip, 20 units below the pointer");
  help->addChild(tip);
  row->addChild(help);
  page->addChild(row);

  // Piece bounds are looked up only after these two frames.
  driver.step();
  driver.step();

  // The pointer over a link lights it in the hover colour.
  const gfx::Rect none = pieceBounds(*links, L"none");
  driver.move(none.centerX(), none.centerY());
  driver.step();
  // The link not under the pointer keeps the link colour and has no hover pixels, so only the
  // piece under the pointer lights up.
  EXPECT_GT(pixelsNear(driver, pieceBounds(*links, L"all"), kLink), 3);
  EXPECT_EQ(pixelsNear(driver, pieceBounds(*links, L"all"), kHover), 0);
  EXPECT_GT(pixelsNear(driver, none, kHover), 3);

  // The frames are kept in the build folder when the test runs under CTest.
  const char* buildDir = std::getenv("CORVALYNTH_BUILD_DIR");
  // Without the variable the folder stays empty, and save returns true without writing anything.
  // This lets the checks pass outside CTest too.
  const boost::filesystem::path folder = buildDir ? boost::filesystem::path(buildDir) / "samples" : "";
  if (buildDir) boost::filesystem::create_directories(folder);
  const auto save = [&](const char* name) { return !buildDir || driver.savePng((folder / name).string()); };

  // The cut label's own tool tip, then the tool tip of the last label.
  driver.moveTo(*cut);
  // The cut label's tool tip must exist after this wait; one more step draws it before the frame
  // is saved.
  driver.step(501);
  ASSERT_TRUE(cut->getToolTip());
  driver.step();
  EXPECT_TRUE(save("labels-cut.png"));
  driver.moveTo(*help);
  driver.step(301);
  ASSERT_TRUE(tip->getLabel()->getUI());
  driver.step();
  // Moving the pointer to the help label closes the cut label's tool tip, so the second frame
  // shows only the row's tip.
  EXPECT_FALSE(cut->getToolTip());
  EXPECT_TRUE(save("labels.png"));

  EXPECT_GT(wrapped->lines.size(), 2u);
  EXPECT_TRUE(cut->truncated);
  // Restores the real clock so later tests in the same run do not see the fixed time.
  ProgressSpinner::clock = &ProgressSpinner::steadyClockMicros;
}

}  // namespace
}  // namespace corvalynth::ui
