/*
 * Checks how a UI update lays out components. It covers where a child lands inside its parent
 * given anchors, sizing modes, padding, pixel snapping, offsets and constraining. It also covers
 * how a size comes from fixed sizes, content sizes and children. Most cases build a fresh tree
 * with makeUI and addTo, change it, and call update on the UI before reading bounds or sizes.
 * Hidden children still count towards a parent's size; collapsed ones do not.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/ui/core/ComponentFixtures.h"

namespace corvalynth::ui {
namespace {

using test::addTo;
using test::makeUI;

// A 200 x 100 parent with one 40 x 20 child set up by the case.
struct PlacementCase {
  const char* name;
  std::function<void(UIComponent& parent, UIComponent& child)> setUp;
  // Expected child bounds as left, top, right, bottom in the parent's coordinates: anchorRight(10)
  // in the 200-wide parent gives right 190 and left 190 - 40 = 150.
  gfx::Rect expected;
};

TEST(Layout, PlacesChildrenByTheirAnchorsAndModes) {
  const PlacementCase cases[] = {
      {"no anchors: top left, natural size", [](UIComponent&, UIComponent&) {}, {0, 0, 40, 20}},
      {"left and right fill the content area",
       [](UIComponent& p, UIComponent& c) {
         // Padding 5 narrows the content area to 5..195, so the child spans 5 + 10 = 15 to 195 -
         // 20 = 175, and its top moves down to 5.
         p.setPadding(5);
         c.anchorLeftRight(10, 20);
       },
       {15, 5, 175, 25}},
      {"right only sticks to the right edge", [](UIComponent&, UIComponent& c) { c.anchorRight(10); },
       {150, 0, 190, 20}},
      {"an explicit mode freezes the axis",
       [](UIComponent&, UIComponent& c) {
         // With Start mode set first, the later left-right anchors only place the left edge at 10,
         // and the natural width 40 is kept.
         c.setHorizontalSizing(SizingStart);
         c.anchorLeftRight(10, 20);
       },
       {10, 0, 50, 20}},
      {"centre 10.5 snaps to 11",
       [](UIComponent& p, UIComponent& c) {
         // (61 - 40) / 2 = 10.5, which the default snapping rounds to 11.
         p.setFixedWidth(61);
         c.setHorizontalSizing(SizingCentre);
       },
       {11, 0, 51, 20}},
      {"centre -10.5 snaps to -11",
       [](UIComponent& p, UIComponent& c) {
         p.setFixedWidth(19);
         // Clipping keeps the parent 19 wide instead of growing it to the child's 40, so the
         // centre is (19 - 40) / 2 = -10.5, rounded to -11.
         p.setClipChildren(true);
         c.setHorizontalSizing(SizingCentre);
       },
       {-11, 0, 29, 20}},
      {"no snapping keeps 10.5",
       [](UIComponent& p, UIComponent& c) {
         p.setFixedWidth(61);
         c.setPixelSnapping(0);
         c.setHorizontalSizing(SizingCentre);
       },
       {10.5f, 0, 50.5f, 20}},
      {"start placement at 10.5 is not snapped", [](UIComponent&, UIComponent& c) { c.anchorLeft(10.5f); },
       {10.5f, 0, 50.5f, 20}},
      {"snapping 2 rounds every position",
       [](UIComponent&, UIComponent& c) {
         // At level 2 even a start-anchored position rounds: 10.5 to 11 and 3.4 to 3, while the
         // default left 10.5 alone in the case before.
         c.setPixelSnapping(2);
         c.anchorTopLeft(10.5f, 3.4f);
       },
       {11, 3, 51, 23}},
      {"offset moves a centred child",
       [](UIComponent&, UIComponent& c) {
         c.setVerticalSizing(SizingCentre);
         // The centred top (100 - 20) / 2 = 40 becomes 38 with an offset of 2.
         c.setOffset(0, 2);
       },
       {0, 38, 40, 58}},
      {"offset is ignored outside centre mode",
       [](UIComponent&, UIComponent& c) {
         c.anchorBottom(0);
         c.setOffset(0, 2);
       },
       {0, 80, 40, 100}},
      {"constrain pins an oversized child to the start",
       [](UIComponent& p, UIComponent& c) {
         // Right anchoring alone would start the 300-wide child at 200 - 300 = -100; constraining
         // pins it to 0, and clipping keeps the parent at 200.
         p.setConstrainChildren(true);
         p.setClipChildren(true);
         c.setFixedWidth(300);
         c.anchorRight(0);
       },
       {0, 0, 300, 20}},
      {"constrain moves an overflowing child back inside",
       [](UIComponent& p, UIComponent& c) {
         // Left 180 would end the child at 220, so constraining shifts it back by 20 to end at
         // 200.
         p.setConstrainChildren(true);
         c.anchorLeft(180);
       },
       {160, 0, 200, 20}},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto ui = makeUI();
    ui->getRoot()->setFixedSize(400, 400);
    auto parent = addTo(*ui->getRoot());
    parent->setFixedSize(200, 100);
    auto child = addTo(*parent);
    child->setContentSize(40, 20);
    c.setUp(*parent, *child);
    ui->update();
    EXPECT_EQ(child->getBounds(), c.expected);
  }
}

// Sizes are read with no update, so fixed and content sizes count as soon as they are set.
TEST(Layout, AFixedSizeWinsOverTheContentSize) {
  auto component = boost::make_shared<UIComponent>();
  component->setContentSize(300, 10);
  component->setFixedWidth(100);
  EXPECT_EQ(component->getSize(), (gfx::Size{100, 10}));
  component->clearFixedWidth();
  EXPECT_EQ(component->getSize(), (gfx::Size{300, 10}));
  component->setMaxWidth(120);
  EXPECT_EQ(component->getSize(), (gfx::Size{300, 10}));  // the content is the floor unless clipping
}

TEST(Layout, AParentGrowsToWhatItsChildrenNeed) {
  auto ui = makeUI();
  ui->getRoot()->setFixedSize(800, 800);
  auto parent = addTo(*ui->getRoot());
  parent->setPadding(10, 5, 10, 5);
  auto child = addTo(*parent);
  child->setContentSize(180, 40);
  child->anchorTopLeft(20, 10);
  ui->update();
  // The 5s of the padding count across and the 10s down, added to the child's anchors and content:
  // 210 wide, 70 high.
  EXPECT_EQ(parent->getSize(), (gfx::Size{5 + 20 + 180 + 5, 10 + 10 + 40 + 10}));

  // Clipping and filling: the parent may be smaller than its children.
  parent->setClipChildren(true);
  // Anchored 0 from the left and 700 from the right of the 800-wide root, the parent gets 100;
  // clipping lets it stay below the child's 180.
  parent->anchorLeftRight(0, 700);
  ui->update();
  EXPECT_EQ(parent->getSize().width, 100);
  EXPECT_EQ(child->getSize().width, 180);
}

TEST(Layout, AComponentWithoutParentStandsAtItsLeftAndTopAnchors) {
  auto ui = makeUI();
  ui->getRoot()->anchorTopLeft(7, 9);
  ui->update();
  EXPECT_EQ(ui->getRoot()->getPosition(), (gfx::Point{7, 9}));
  EXPECT_EQ(ui->getRoot()->getSize(), (gfx::Size{100, 100}));
}

TEST(Layout, CollapsedChildrenTakeNoRoomHiddenOnesDo) {
  auto ui = makeUI();
  ui->getRoot()->setFixedSize(800, 800);
  auto parent = addTo(*ui->getRoot());
  auto wide = addTo(*parent);
  wide->setContentSize(300, 10);
  addTo(*parent)->setContentSize(50, 10);
  // A hidden child keeps its 300 width in the parent's size; once collapsed it drops out, leaving
  // the other child's 50.
  wide->setVisibility(Hidden);
  ui->update();
  EXPECT_EQ(parent->getSize().width, 300);
  wide->setVisibility(Collapsed);
  ui->update();
  EXPECT_EQ(parent->getSize().width, 50);
}

}  // namespace
}  // namespace corvalynth::ui
