/*
 * Tests a button bar docked to the bottom of a 600 x 120 headless window. The fixture anchors the
 * bar across the full width, paints the root and steps once, so layout has run before any check.
 * Tests read the laid-out positions, sizes and colours of the spinner, the status label and the
 * buttons. Every change goes through a step before it is checked.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdlib>
#include <string>

#include "tests/support/HeadlessDriver.h"
#include "ui/core/UI.h"
#include "ui/widgets/ButtonBar.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/TextButton.h"

namespace corvalynth::ui {
namespace {

class ButtonBarTest : public ::testing::Test {
 protected:
  ButtonBarTest() {
    bar->anchorLeftRight(0, 0);
    bar->anchorBottom(0);
    driver.root().setBackgroundColor(0xFF33475B);
    driver.root().addChild(bar);
    // Without this step the bar has no laid-out size, and the first test's height of 56 would
    // fail.
    driver.step();
  }
  // Steps after the change because the spinner's visibility and the label's shift only show up
  // after layout.
  void setBusy(bool value) {
    bar->setBusy(value);
    driver.step();
  }

  platform::HeadlessDriver driver{600, 120};
  boost::shared_ptr<ButtonBar> bar = boost::make_shared<ButtonBar>();
};

TEST_F(ButtonBarTest, TheSpinnerShowsOnlyWhileBusy) {
  EXPECT_EQ(bar->getSize().height, 56);
  EXPECT_EQ(bar->spinner->getVisibility(), Collapsed);
  EXPECT_EQ(bar->statusLabel->getPosition().x, 40);

  setBusy(true);
  EXPECT_EQ(bar->spinner->getVisibility(), Visible);
  EXPECT_EQ(bar->spinner->getPosition(), (gfx::Point{20, 12}));
  EXPECT_EQ(bar->spinner->getSize(), (gfx::Size{32, 32}));
  // When busy, the label moves to 72: the spinner's x of 20, plus its width of 32, plus a gap of
  // 20.
  EXPECT_EQ(bar->statusLabel->getPosition().x, 72);

  setBusy(false);
  EXPECT_EQ(bar->statusLabel->getPosition().x, 40);
}

TEST_F(ButtonBarTest, ButtonsSitAtTheRightAndThePrimaryOneIsGreen) {
  auto cancel = bar->addButton(false);
  cancel->setText(L"Cancel");
  auto install = bar->addButton(true);
  install->setText(L"Install");
  bar->setText(L"Ready to install.");
  driver.step();

  for (const auto& button : {cancel, install}) {
    EXPECT_EQ(button->getSize().height, 36);
    EXPECT_EQ(button->getPosition().y, 10);
    EXPECT_EQ(button->getPadding().left, 20);
    EXPECT_EQ(button->getPadding().right, 20);
  }
  // The primary button's right edge sits 40 units in from the bar's right edge, at 560.
  EXPECT_EQ(install->getPosition().x + install->getSize().width, 600 - 40);
  EXPECT_EQ(install->getPosition().x, cancel->getPosition().x + cancel->getSize().width + 20);
  // The status text takes the room the buttons leave, so they sit at the right end.
  EXPECT_EQ(bar->statusLabel->getPosition().x, 40);
  EXPECT_GE(cancel->getPosition().x, bar->statusLabel->getPosition().x + bar->statusLabel->getSize().width + 20);

  // When not hovered, the primary button has this green and the other button has no background at
  // all. Moving the pointer onto the primary button lightens its green.
  EXPECT_EQ(install->backgroundColor, 0xFF4CBF4Au);
  EXPECT_EQ(cancel->backgroundColor, 0u);
  driver.moveTo(*install);
  EXPECT_EQ(install->backgroundColor, 0xFF54D352u);
  EXPECT_EQ(install->label->getStyles().valueOf<styles::TextColor>(), 0xFFFFFFFFu);

  setBusy(true);
  // The PNG is only written when CORVALYNTH_PNG_DIR is set, so ordinary runs leave no file behind.
  if (const char* folder = std::getenv("CORVALYNTH_PNG_DIR")) driver.savePng(std::string(folder) + "/button-bar.png");
}

}  // namespace
}  // namespace corvalynth::ui
