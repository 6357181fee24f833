// Renders edit boxes (a selection with the caret at its end, a multi-line
// box) and folder browse boxes (valid and invalid) into one frame, checks a
// few pixels and leaves the frame as "samples/edit-boxes.png" in the build
// folder for looking at.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <cstdlib>

#include "foundation/files/Resource.h"
#include "tests/support/HeadlessDriver.h"
#include "ui/core/TextStylePresets.h"
#include "ui/core/UI.h"
#include "ui/widgets/EditBox.h"
#include "ui/widgets/FolderBrowseBox.h"
#include "ui/widgets/Label.h"

namespace corvalynth::ui {
namespace {

constexpr std::uint32_t kSelection = 0xFF3A6FD8;

TEST(EditBoxSample, SelectionAndCaretAreDrawnUnderTheText) {
  corvalynth::detail::setResourceFolder(CORVALYNTH_RESOURCES_DIR);
  platform::HeadlessDriver driver(420, 200);
  driver.root().setBackgroundColor(0xFF303030);

  auto single = boost::make_shared<EditBox>();
  single->setStyles(styleText12);
  single->setStyle<styles::SelectionBackgroundColor>(kSelection);
  single->setFixedSize(380, 20);
  single->anchorTopLeft(20, 20);
  single->backgroundColor = 0xFF101010;
  single->multiLine = false;
  driver.root().addChild(single);

  auto multi = boost::make_shared<EditBox>();
  multi->setStyles(styleText12);
  multi->setFixedSize(380, 60);
  multi->anchorTopLeft(20, 60);
  multi->backgroundColor = 0xFF101010;
  driver.root().addChild(multi);

  auto valid = boost::make_shared<FolderBrowseBox>();
  valid->setFixedWidth(380);
  valid->anchorTopLeft(20, 130);
  valid->setPath("/Library/Audio/Plug-Ins/Components");
  driver.root().addChild(valid);
  auto invalid = boost::make_shared<FolderBrowseBox>();
  invalid->setFixedWidth(380);
  invalid->anchorTopLeft(20, 165);
  invalid->setPath("/no/such/folder");
  invalid->invalid = true;
  driver.root().addChild(invalid);
  driver.step();

  multi->setText(L"Second box, three lines:\nthe selection runs over\nthe line break");
  multi->selectionStart = 18;
  multi->selectionEnd = 30;
  multi->caret = 30;
  single->setText(L"Plug-ins/Components");
  single->focus();
  driver.step();
  single->selectionStart = 9;
  single->selectionEnd = single->caret = 19;
  single->repaint();
  multi->repaint();
  driver.step();

  const gfx::Rect box = single->getWindowBounds();
  const float start = single->measureText(single->getFont(), L"Plug-ins/");
  const float end = single->measureText(single->getFont(), L"Plug-ins/Components");
  // Highlight above the glyphs inside the selection, none before it.
  EXPECT_EQ(driver.pixel(box.left + start + 2, box.top + 1), gfx::Color(kSelection));
  EXPECT_NE(driver.pixel(box.left + start - 3, box.top + 1), gfx::Color(kSelection));
  // The caret, white, at the selection's end; hidden in the second half-second.
  EXPECT_EQ(driver.pixel(box.left + end + 0.5f, box.top + 12), gfx::Color(0xFFFFFFFF));
  driver.step(600);
  EXPECT_NE(driver.pixel(box.left + end + 0.5f, box.top + 12), gfx::Color(0xFFFFFFFF));
  driver.step(400);

  const char* buildDir = std::getenv("CORVALYNTH_BUILD_DIR");
  const boost::filesystem::path folder = boost::filesystem::path(buildDir ? buildDir : ".") / "samples";
  boost::filesystem::create_directories(folder);
  EXPECT_TRUE(driver.savePng((folder / "edit-boxes.png").string()));
  releaseResources();
  corvalynth::detail::setResourceFolder("");
}

}  // namespace
}  // namespace corvalynth::ui
