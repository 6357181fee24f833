/*
 * Checks when a ToolTip puts its label on the UI root and where. The fixture places a 100 by 50
 * parent at (10, 10), adds the tip as its child with text, and steps once. shown() counts the tip
 * as visible while its label's parent is the root.
 */
#include <gtest/gtest.h>

#include "tests/support/HeadlessDriver.h"
#include "ui/core/UI.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ToolTip.h"

namespace corvalynth::ui {
namespace {

class ToolTipTest : public ::testing::Test {
 protected:
  ToolTipTest() {
    parent->setFixedSize(100, 50);
    parent->anchorTopLeft(10, 10);
    driver.root().addChild(parent);
    parent->addChild(tip);
    tip->setText(L"Help text");
    driver.step();
  }
  bool shown() { return tip->getLabel()->getParent() == driver.ui().getRoot(); }

  platform::HeadlessDriver driver{300, 200};
  boost::shared_ptr<UIComponent> parent = boost::make_shared<UIComponent>();
  boost::shared_ptr<ToolTip> tip = boost::make_shared<ToolTip>();
};

// Nothing shows at 300 ms of rest and the tip shows at 301. It appears 20 pixels below the last
// pointer position, (40, 35) becoming (40, 55). Moving within the parent leaves it in place.
TEST_F(ToolTipTest, ShownTwentyBelowThePointerAfterItRestsThenGoneOnLeave) {
  driver.move(30, 30);
  driver.move(40, 35);
  driver.step(300);
  EXPECT_FALSE(shown());
  driver.step(1);
  ASSERT_TRUE(shown());
  driver.step();
  EXPECT_EQ(tip->getLabel()->getWindowPosition(), (gfx::Point{40, 55}));
  EXPECT_EQ(tip->getLabel()->displayText, L"Help text");

  // Moving on does not move it; leaving removes it at once.
  driver.move(45, 35);
  driver.step();
  EXPECT_EQ(tip->getLabel()->getWindowPosition(), (gfx::Point{40, 55}));
  // (200, 150) is outside the parent's area, so the label is removed without a step.
  driver.move(200, 150);
  EXPECT_FALSE(shown());

  // Back again, it shows at the new pointer position.
  driver.move(20, 20);
  driver.step(301);
  ASSERT_TRUE(shown());
  driver.step();
  EXPECT_EQ(tip->getLabel()->getWindowPosition(), (gfx::Point{20, 40}));
}

TEST_F(ToolTipTest, AnEmptyTextNeverShows) {
  tip->setText(L"");
  driver.move(30, 30);
  for (int i = 0; i < 5; ++i) driver.step(500);
  EXPECT_FALSE(shown());
}

TEST_F(ToolTipTest, RemovingTheParentRemovesTheShownText) {
  driver.move(30, 30);
  driver.step(301);
  ASSERT_TRUE(shown());
  // Detaching the parent also detaches the shown label from the UI. After reattachment the tip
  // reacts to pointer rests again.
  parent->removeFromParent();
  driver.step();
  EXPECT_FALSE(tip->getLabel()->getUI());
  // Attached again, it watches the parent again.
  driver.root().addChild(parent);
  driver.step();
  driver.move(31, 30);
  driver.move(32, 30);
  driver.step(301);
  EXPECT_TRUE(shown());
}

}  // namespace
}  // namespace corvalynth::ui
