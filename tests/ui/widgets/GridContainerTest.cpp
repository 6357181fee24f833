/*
 * Tests GridContainer placement with fixed-size cells in a headless driver. The constructor
 * argument picks the fill order: 1 fills row by row and 0 fills column by column. The tests cover
 * both fill orders, the row count with collapsed children, how free width is shared, and how gaps,
 * padding and column counts below one are handled. Each grid is attached to the root and removed
 * again, so the cases in one test do not affect each other.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/support/HeadlessDriver.h"
#include "ui/widgets/GridContainer.h"

namespace corvalynth::ui {
namespace {

class GridContainerTest : public ::testing::Test {
 protected:
  // Attaches a new grid to the root at once, so the next driver step lays it out.
  boost::shared_ptr<GridContainer> grid(int order) {
    auto g = boost::make_shared<GridContainer>(order);
    driver.root().addChild(g);
    return g;
  }
  static boost::shared_ptr<UIComponent> cell(GridContainer& g, float w, float h) {
    auto c = boost::make_shared<UIComponent>();
    c->setFixedSize(w, h);
    g.addChild(c);
    return c;
  }
  platform::HeadlessDriver driver{400, 300};
};

TEST_F(GridContainerTest, RowByRowAndColumnByColumnFilling) {
  struct Case {
    int order;
    std::vector<gfx::Point> positions;  // (column, row) of each child in 10-unit cells
  };
  // Five 10x10 cells in two columns need three rows, giving the 20x30 size. Order 1 places cells
  // across each row, and order 0 fills down each of the three rows.
  for (const Case& c : {Case{1, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}}},
                        Case{0, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}}}}) {
    SCOPED_TRACE(c.order);
    auto g = grid(c.order);
    std::vector<boost::shared_ptr<UIComponent>> kids;
    for (int i = 0; i < 5; ++i) kids.push_back(cell(*g, 10, 10));
    driver.step();
    for (std::size_t i = 0; i < kids.size(); ++i) {
      EXPECT_EQ(kids[i]->getPosition(), (gfx::Point{c.positions[i].x * 10, c.positions[i].y * 10})) << i;
    }
    EXPECT_EQ(g->getSize(), (gfx::Size{20, 30}));
    g->removeFromParent();
  }
}

TEST_F(GridContainerTest, ACollapsedChildStillCountsForTheRows) {
  auto g = grid(0);
  std::vector<boost::shared_ptr<UIComponent>> kids;
  for (int i = 0; i < 5; ++i) kids.push_back(cell(*g, 10, 10));
  kids[1]->setVisibility(Collapsed);
  driver.step();
  // Three rows from five children; the four laid out fill (0,0) (1,0) (2,0) (0,1).
  EXPECT_EQ(kids[4]->getPosition(), (gfx::Point{10, 0}));
  EXPECT_EQ(kids[3]->getPosition(), (gfx::Point{0, 20}));
}

TEST_F(GridContainerTest, FreeWidthByProportionStretchColumnOrEvenly) {
  struct Case {
    int stretchColumn;
    bool proportional;
    float first, second;
  };
  for (const Case& c : {Case{-1, true, 220, 110}, Case{1, true, 100, 230}, Case{-1, false, 165, 165}}) {
    // Folds both fields into one number, so the traces read -9, 11 and -10.
    SCOPED_TRACE(c.stretchColumn * 10 + c.proportional);
    auto g = grid(1);
    g->setFixedSize(330, 20);
    g->stretchColumn = c.stretchColumn;
    g->proportional = c.proportional;
    // The fields are written directly, so markChanged flags the change for the next step.
    g->markChanged(&g->proportional);
    // Cells that take the width of their column: natural widths 100 and 50.
    std::vector<boost::shared_ptr<UIComponent>> kids;
    for (const float w : {100.0f, 50.0f}) {
      kids.push_back(boost::make_shared<UIComponent>());
      kids.back()->setContentSize(w, 20);
      kids.back()->setHorizontalSizing(SizingFill);
      g->addChild(kids.back());
    }
    const auto& a = kids[0];
    const auto& b = kids[1];
    driver.step();
    // 330 wide with natural widths 100 and 50 leaves 180 free. Shared by proportion, the columns
    // get 100 + 120 = 220 and 50 + 60 = 110. Given to column 1, the columns get 100 and 50 + 180 =
    // 230. Evenly, each column gets 330 / 2 = 165.
    EXPECT_EQ(a->getSize().width, c.first);
    EXPECT_EQ(b->getSize().width, c.second);
    EXPECT_EQ(b->getPosition().x, c.first);
    EXPECT_EQ(g->getContentSize(), (gfx::Size{150, 20}));  // natural cells, no free space
    g->removeFromParent();
  }
}

TEST_F(GridContainerTest, GapsPaddingColumnsBelowOneAndTheEmptyGrid) {
  auto g = grid(1);
  g->setColumns(3);
  g->setColumnGap(4);
  g->setRowGap(6);
  g->setPadding(1, 2, 3, 4);
  driver.step();
  // Empty grid: padding top 1, right 2, bottom 3, left 4, plus two column gaps of 4, gives 2 + 4 +
  // 8 = 14 wide and 1 + 3 = 4 high.
  EXPECT_EQ(g->getContentSize(), (gfx::Size{14, 4}));

  auto a = cell(*g, 10, 10);
  auto b = cell(*g, 10, 10);
  auto c = cell(*g, 10, 10);
  auto d = cell(*g, 10, 10);
  driver.step();
  // b is the second cell of the first row: x = 4 + 10 + 4 = 18, y = 1. d starts row two: y = 1 +
  // 10 + 6 = 17.
  EXPECT_EQ(b->getPosition(), (gfx::Point{18, 1}));
  EXPECT_EQ(d->getPosition(), (gfx::Point{4, 17}));

  g->setColumns(0);
  driver.step();
  // A column count of 0 is clamped to 1. d then sits in the fourth row: y = 1 + 3 × (10 + 6) = 49.
  EXPECT_EQ(g->columns, 1);
  EXPECT_EQ(d->getPosition(), (gfx::Point{4, 49}));
}

}  // namespace
}  // namespace corvalynth::ui
