/*
 * A warning bar is anchored across the top of a 300 by 200 headless window. These tests check that
 * a non-empty text starts it opening, an empty text starts it closing, and each start is counted
 * through the expand and collapse signals. The fixture lets the animation finish before every
 * final height check.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "tests/support/HeadlessDriver.h"
#include "ui/core/ColorTable.h"
#include "ui/core/UI.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/WarningContainer.h"

namespace corvalynth::ui {
namespace {

struct WarningSetup {
  WarningSetup() : driver(300, 200), warning(boost::make_shared<WarningContainer>()) {
    warning->anchorTop(0);
    warning->anchorLeftRight(0, 0);
    driver.root().addChild(warning);
    // Both signals bump one counter, so starts counts every transition begun in either direction.
    warning->expandStarted.connect(owner, [this](ExpandContainer&) { ++starts; });
    warning->collapseStarted.connect(owner, [this](ExpandContainer&) { ++starts; });
    settle();
  }
  // Past the whole animation.
  void settle() {
    // Three steps of 100 advance 300 units of driver time in all.
    for (int i = 0; i < 3; ++i) driver.step(100);
  }
  float height() const { return warning->getSize().height; }

  platform::HeadlessDriver driver;
  boost::shared_ptr<WarningContainer> warning;
  boost::shared_ptr<int> owner = boost::make_shared<int>(0);
  int starts = 0;
};

TEST(WarningContainer, StartsClosedAndAnEmptyTextKeepsItSo) {
  WarningSetup s;
  EXPECT_EQ(s.height(), 0);
  EXPECT_FALSE(s.warning->isShowing());
  EXPECT_EQ(s.warning->backgroundColor, color(ColorId::alert));
  s.warning->setText(L"");
  s.settle();
  EXPECT_EQ(s.starts, 0);
  EXPECT_EQ(s.height(), 0);
}

TEST(WarningContainer, OpensOnATextAndClosesOverTheOldText) {
  WarningSetup s;
  s.warning->setText(L"Two programs hold the plug-in files open.");
  EXPECT_EQ(s.starts, 1);
  s.settle();
  const auto& label = *s.warning->getLabel();
  EXPECT_TRUE(s.warning->isShowing());
  EXPECT_EQ(label.getText(), L"Two programs hold the plug-in files open.");
  EXPECT_GT(label.getSize().height, 0);
  // The bar is 20 taller than its label, and the label is 40 narrower than the 300-wide window.
  EXPECT_EQ(s.height(), label.getSize().height + 20);
  EXPECT_EQ(label.getSize().width, 300 - 40);

  s.warning->setText(L"");
  EXPECT_EQ(s.starts, 2);
  // After one step of 100 the bar is mid-collapse, so its height is still above zero.
  s.driver.step(100);
  EXPECT_GT(s.height(), 0);
  s.settle();
  EXPECT_EQ(s.height(), 0);
  // The label keeps the old text while the bar closes, so the bar shrinks over it rather than
  // going blank first.
  EXPECT_EQ(label.getText(), L"Two programs hold the plug-in files open.");
}

}  // namespace
}  // namespace corvalynth::ui
