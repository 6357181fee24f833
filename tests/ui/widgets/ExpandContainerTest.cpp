/*
 * Tests the expand container, which eases a fixed height (or width) between zero and its child's
 * size. The setup wraps an 80 x 60 child, counts the expand-finished and collapse-started signals,
 * and steps twice at zero time so the container has taken the child's size before a test starts.
 * Tests then call setExpanded and advance the clock to check the height, fraction, clipping and
 * visibility.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "tests/support/HeadlessDriver.h"
#include "ui/core/Property.h"
#include "ui/core/UI.h"
#include "ui/widgets/ExpandContainer.h"

namespace corvalynth::ui {
namespace {

// An expand container at the top of the window around a child of 80 x 60.
struct ExpandSetup {
  ExpandSetup() : driver(200, 200), expand(boost::make_shared<ExpandContainer>()), child(new UIComponent) {
    child->setFixedSize(80, 60);
    expand->addChild(child);
    expand->anchorTopLeft(0, 0);
    driver.root().addChild(expand);
    expand->expandFinished.connect(owner, [this](ExpandContainer&) { ++expandFinishes; });
    expand->collapseStarted.connect(owner, [this](ExpandContainer&) { ++collapseStarts; });
    // The container only matches its child after a second step, as the child-following test also
    // shows.
    driver.step(0);
    driver.step(0);
  }
  float height() const { return expand->getSize().height; }

  platform::HeadlessDriver driver;
  boost::shared_ptr<ExpandContainer> expand;
  boost::shared_ptr<UIComponent> child;
  boost::shared_ptr<int> owner = boost::make_shared<int>(0);
  int expandFinishes = 0;
  int collapseStarts = 0;
};

TEST(ExpandContainer, ANewContainerIsOpenAfterItsFirstFrame) {
  ExpandSetup s;
  EXPECT_EQ(s.height(), 60);
  EXPECT_EQ(s.expand->getSize().width, 80);
  EXPECT_FALSE(s.expand->getClipChildren());
  EXPECT_EQ(s.expand->getVisibility(), Visible);
  EXPECT_GT(s.expandFinishes, 0);
}

TEST(ExpandContainer, ClosingEasesTheHeightDownAndHides) {
  ExpandSetup s;
  s.expand->setExpanded(false, false);
  EXPECT_EQ(s.collapseStarts, 1);
  s.driver.step(100);  // t = 0.5: 60 x 0.5^4 = 3.75
  // The eased 3.75 comes out as a height of 4.
  EXPECT_EQ(s.height(), 4);
  // The container clips its child while it animates.
  EXPECT_TRUE(s.expand->getClipChildren());
  s.driver.step(100);
  s.driver.step(0);
  EXPECT_EQ(s.height(), 0);
  EXPECT_EQ(s.expand->getVisibility(), Hidden);
  EXPECT_FALSE(s.expand->isExpanded());
}

TEST(ExpandContainer, AReversalContinuesFromWhereTheOtherWouldHaveEnded) {
  ExpandSetup s;
  s.expand->setExpanded(false, false);
  s.driver.step(50);
  // 50 ms is t = 0.25, and the closing fraction is (1 - t)^4 = 0.75^4 ≈ 0.3164.
  EXPECT_NEAR(s.expand->getFraction(), 0.3164f, 1e-3);
  s.expand->setExpanded(true, false);
  // The opening starts at 150 ms, the 200 ms duration minus the 50 ms already run, so t = 0.75.
  s.driver.step(0);  // 150 ms into the opening
  EXPECT_NEAR(s.expand->getFraction(), 1 - 0.25f * 0.25f * 0.25f * 0.25f, 1e-4);
  s.driver.step(50);
  // 50 more milliseconds reach 200 ms, which is fully open.
  EXPECT_EQ(s.expand->getFraction(), 1);
  EXPECT_EQ(s.height(), 60);
}

TEST(ExpandContainer, TheImmediateFlagJumpsToTheEnd) {
  ExpandSetup s;
  s.expand->setExpanded(false, false);
  s.driver.step(50);
  // An immediate collapse sets the fraction to 0 at once. Since the container is already
  // collapsing, no second collapse-started signal fires.
  s.expand->setExpanded(false, true);
  EXPECT_EQ(s.expand->getFraction(), 0);
  EXPECT_EQ(s.collapseStarts, 1);
  s.driver.step(0);
  EXPECT_EQ(s.height(), 0);
}

TEST(ExpandContainer, ChangingTheModeReleasesTheAxisItFixed) {
  ExpandSetup s;
  // In height mode only the height is fixed; the width of -1 is left free.
  EXPECT_EQ(s.expand->getFixedSize(), (gfx::Size{-1, 60}));
  writeProperty(*s.expand, s.expand->mode, ExpandWidth);
  s.driver.step(0);
  EXPECT_EQ(s.expand->getFixedSize(), (gfx::Size{80, -1}));

  // A width its owner set meanwhile stays when the mode changes back.
  s.expand->setFixedWidth(50);
  writeProperty(*s.expand, s.expand->mode, ExpandHeight);
  s.driver.step(0);
  EXPECT_EQ(s.expand->getFixedSize(), (gfx::Size{50, 60}));
}

TEST(ExpandContainer, AnOpenContainerFollowsItsChild) {
  ExpandSetup s;
  s.child->setFixedHeight(90);
  s.driver.step(0);
  s.driver.step(0);
  EXPECT_EQ(s.height(), 90);
}

}  // namespace
}  // namespace corvalynth::ui
