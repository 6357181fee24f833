/*
 * Tests the vertical and horizontal ListContainer layouts with children sized along the list's
 * axis. The child helper fixes the extent along the axis and a cross size of 10, optionally with a
 * sizing mode on the main axis. The tests check spacing around empty children, collapsed versus
 * hidden children, how fill children share free space, what fill children do when the list has no
 * given extent, and how padding and anchors count.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/HeadlessDriver.h"
#include "ui/widgets/ListContainer.h"

namespace corvalynth::ui {
namespace {

// A child of a fixed extent along the list's axis (negative: not fixed).
boost::shared_ptr<UIComponent> child(ListContainer& list, float extent, int mainSizing = SizingStart) {
  // Uses the list's orientation to choose which axis gets the extent, and leaves the default
  // sizing alone for SizingStart.
  auto c = boost::make_shared<UIComponent>();
  if (list.orientation == Vertical) {
    c->setFixedSize(10, extent);
    if (mainSizing != SizingStart) c->setVerticalSizing(mainSizing);
  } else {
    c->setFixedSize(extent, 10);
    if (mainSizing != SizingStart) c->setHorizontalSizing(mainSizing);
  }
  list.addChild(c);
  return c;
}

class ListContainerTest : public ::testing::Test {
 protected:
  // Creates a list of the given container type and attaches it to the root.
  template <typename T>
  boost::shared_ptr<T> attach() {
    auto list = boost::make_shared<T>();
    driver.root().addChild(list);
    return list;
  }
  platform::HeadlessDriver driver{300, 300};
};

TEST_F(ListContainerTest, EmptyChildrenGetNoSpacingBeforeThem) {
  auto list = attach<VListContainer>();
  list->spacing = 10;
  auto a = child(*list, 20);
  auto b = child(*list, 0);
  auto c = child(*list, 30);
  driver.step();
  EXPECT_EQ(a->getPosition().y, 0);
  EXPECT_EQ(b->getPosition().y, 20);
  // a takes 0 to 20. b has no extent, so no spacing comes before it and it sits at 20. c follows
  // one spacing later, at 30, which makes 60 in all.
  EXPECT_EQ(c->getPosition().y, 30);
  EXPECT_EQ(list->getMinSize().height, 60);
  EXPECT_EQ(list->getSize().height, 60);
}

TEST_F(ListContainerTest, CollapsedChildrenAreSkippedHiddenOnesKeepTheirPlace) {
  auto list = attach<HListContainer>();
  list->spacing = 5;
  auto a = child(*list, 20);
  auto gone = child(*list, 40);
  auto hidden = child(*list, 30);
  auto last = child(*list, 10);
  gone->setVisibility(Collapsed);
  hidden->setVisibility(Hidden);
  driver.step();
  EXPECT_EQ(a->getPosition().x, 0);
  EXPECT_EQ(hidden->getPosition().x, 25);
  // gone is skipped entirely. hidden keeps its place at 20 + 5 = 25. last sits at 25 + 30 + 5 =
  // 60, so the list is 70 wide.
  EXPECT_EQ(last->getPosition().x, 60);
  EXPECT_EQ(list->getMinSize(), (gfx::Size{70, 10}));
}

TEST_F(ListContainerTest, FillChildrenShareTheFreeSpaceWithTheRemainderCarried) {
  struct Case {
    float height;
    std::vector<float> expected;
  };
  // Fill heights always add up to the list's height: 101 gives 51 and 50, and 100 over three
  // children gives 33, 33 and 34.
  for (const Case& c : {Case{100, {50, 50}}, Case{101, {51, 50}}, Case{100, {33, 33, 34}}}) {
    SCOPED_TRACE(c.height);
    auto list = attach<VListContainer>();
    list->setFixedSize(40, c.height);
    std::vector<boost::shared_ptr<UIComponent>> kids;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      kids.push_back(boost::make_shared<UIComponent>());
      kids.back()->setHorizontalSizing(SizingFill);
      kids.back()->setVerticalSizing(SizingFill);
      list->addChild(kids.back());
    }
    driver.step();
    float y = 0;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      EXPECT_EQ(kids[i]->getPosition().y, y);
      EXPECT_EQ(kids[i]->getSize().height, c.expected[i]);
      EXPECT_EQ(kids[i]->getSize().width, 40);  // the full cross extent
      y += c.expected[i];
    }
    list->removeFromParent();
  }
}

TEST_F(ListContainerTest, WithoutAGivenExtentFillChildrenKeepTheirPreferredExtent) {
  auto list = attach<HListContainer>();
  auto a = child(*list, 30, SizingFill);
  auto b = child(*list, 20);
  driver.step();
  // The list has no fixed size, so there is no free space to share and the fill child stays at its
  // 30.
  EXPECT_EQ(a->getSize().width, 30);
  EXPECT_EQ(b->getPosition().x, 30);
  EXPECT_EQ(list->getSize().width, 50);
}

TEST_F(ListContainerTest, PaddingAndAnchorsCountInPlacesAndMinimumSize) {
  auto list = attach<VListContainer>();
  list->setPadding(4, 3, 2, 1);
  driver.step();
  EXPECT_EQ(list->getMinSize(), (gfx::Size{4, 6}));  // an empty list: its padding alone

  auto a = child(*list, 10);
  a->anchorTop(5);
  auto b = child(*list, 10);
  list->setSpacing(2);
  driver.step();
  // Padding is top 4, right 3, bottom 2, left 1. a sits at x 1 and y 4 + 5 from its anchor = 9. b
  // sits at 9 + 10 + 2 = 21.
  EXPECT_EQ(a->getPosition(), (gfx::Point{1, 9}));
  EXPECT_EQ(b->getPosition(), (gfx::Point{1, 21}));
  // Minimum width is 10 + 3 + 1 = 14. Minimum height is 4 + 5 + 10 + 2 + 10 + 2 = 33.
  EXPECT_EQ(list->getMinSize(), (gfx::Size{14, 33}));
}

}  // namespace
}  // namespace corvalynth::ui
