#include <gtest/gtest.h>

#include <functional>

#include "gfx/Canvas.h"
#include "tests/ui/core/ComponentFixtures.h"
#include "tests/ui/core/UITestDriver.h"

namespace corvalynth::ui {
namespace {

using test::addTo;
using test::UITestDriver;

constexpr gfx::Color kShadow = 0x20000000;

boost::shared_ptr<UIComponent> box(UIComponent& parent, float x, float y, float w, float h, gfx::Color background) {
  auto component = addTo(parent);
  component->anchorTopLeft(x, y);
  component->setFixedSize(w, h);
  component->setBackgroundColor(background);
  return component;
}

TEST(Painting, AnOpaqueBoxCastsOnlyTheShadowStrip) {
  UITestDriver driver(60, 60);
  auto child = box(driver.root(), 10, 10, 20, 20, 0xFF0000FF);
  child->setShadowSize(4);
  driver.updateAndPaint();

  const struct {
    int x, y;
    gfx::Color expected;
  } probes[] = {
      {15, 15, 0xFF0000FF},  // background
      {29, 29, 0xFF0000FF},  // the strip's overlap lies under the background
      {31, 20, kShadow},     // right strip
      {20, 31, kShadow},     // bottom strip
      {33, 33, kShadow},     // its corner
      {12, 31, 0},           // the strip starts at the shadow's offset
      {31, 12, 0},
      {34, 20, 0},           // and ends at it
      {9, 9, 0},
  };
  for (const auto& p : probes) EXPECT_EQ(driver.pixel(p.x, p.y), p.expected) << p.x << "," << p.y;
}

TEST(Painting, ATranslucentBoxCastsTheWholeOffsetRectangle) {
  UITestDriver driver(60, 60);
  auto child = box(driver.root(), 10, 10, 20, 20, 0x80FF0000);
  child->setShadowSize(4);
  driver.updateAndPaint();
  EXPECT_EQ(driver.pixel(12, 12), 0x80FF0000u);  // no shadow under this corner
  EXPECT_EQ(driver.pixel(31, 20), kShadow);
  const gfx::Color overlap = driver.pixel(20, 20);
  EXPECT_GT(gfx::ColorGetA(overlap), 0x80u);      // shadow under the background
}

TEST(Painting, BorderIsCentredHalfAUnitInside) {
  UITestDriver driver(40, 40);
  auto child = box(driver.root(), 10, 10, 20, 20, 0);
  child->setBorderColor(0xFF00FF00);
  child->setBorderWidth(1);
  driver.updateAndPaint();
  EXPECT_EQ(driver.pixel(10, 15), 0xFF00FF00u);
  EXPECT_EQ(driver.pixel(29, 15), 0xFF00FF00u);
  EXPECT_EQ(driver.pixel(15, 15), 0u);
  EXPECT_EQ(driver.pixel(9, 15), 0u);
}

TEST(Painting, AHiddenParentSkipsItsVisibleChild) {
  UITestDriver driver(40, 40);
  auto parent = box(driver.root(), 0, 0, 40, 40, 0);
  auto child = box(*parent, 5, 5, 10, 10, 0xFFFF0000);
  parent->setVisibility(Hidden);
  driver.updateAndPaint();
  EXPECT_EQ(driver.pixel(8, 8), 0u);
  parent->setVisibility(Visible);
  driver.updateAndPaint();
  EXPECT_EQ(driver.pixel(8, 8), 0xFFFF0000u);
}

TEST(Painting, AChangedChildDirtiesOnlyItsOwnBounds) {
  UITestDriver driver(100, 100, 2);
  auto first = box(driver.root(), 10, 10, 20, 20, 0xFFFF0000);
  auto second = box(driver.root(), 50, 50, 20, 20, 0xFF00FF00);
  driver.updateAndPaint();

  second->setBackgroundColor(0xFF0000FF);
  driver.update();
  EXPECT_EQ(driver.pending(), gfx::Region(gfx::IRect::MakeLTRB(100, 100, 140, 140)));
  driver.paint();
  EXPECT_EQ(driver.pixel(110, 110), 0xFF0000FFu);
  EXPECT_EQ(driver.pixel(30, 30), 0xFFFF0000u);

  driver.update();  // nothing changed: nothing to repaint
  EXPECT_TRUE(driver.pending().isEmpty());
}

TEST(Painting, ACachedComponentIsRedrawnOnlyForAFractionalMove) {
  UITestDriver driver(60, 60);
  auto cached = box(driver.root(), 10, 10, 20, 20, 0);
  cached->setCached(true);
  int draws = 0;
  const auto owner = boost::make_shared<int>(0);
  cached->drawing.connect(owner, [&](UIComponent&, gfx::Canvas& canvas) {
    ++draws;
    canvas.drawRect(gfx::Rect::MakeWH(20, 20), gfx::Paint(0xFFFF00FF));
  });
  driver.updateAndPaint();
  ASSERT_EQ(draws, 1);
  EXPECT_EQ(driver.pixel(12, 12), 0xFFFF00FFu);

  cached->anchorLeft(11);  // one whole device pixel
  driver.updateAndPaint();
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(driver.pixel(30, 12), 0xFFFF00FFu);
  EXPECT_EQ(driver.pixel(10, 12), 0u);

  cached->anchorLeft(11.5f);  // half a device pixel
  driver.updateAndPaint();
  EXPECT_EQ(draws, 2);

  cached->repaint();  // a repaint marks the cache out of date
  driver.updateAndPaint();
  EXPECT_EQ(draws, 3);
}

TEST(Painting, WhatLiesOutsideTheWindowIsNotPainted) {
  UITestDriver driver(60, 60);
  auto inside = box(driver.root(), 10, 10, 20, 20, 0xFF0000FF);
  auto below = box(driver.root(), 10, 200, 20, 20, 0xFF00FF00);
  int insideDraws = 0, belowDraws = 0;
  const auto owner = boost::make_shared<int>(0);
  inside->drawing.connect(owner, [&](UIComponent&, gfx::Canvas&) { ++insideDraws; });
  below->drawing.connect(owner, [&](UIComponent&, gfx::Canvas&) { ++belowDraws; });
  driver.updateAndPaint();
  insideDraws = 0;
  driver.ui().invalidate(gfx::Rect::MakeWH(60, 400));  // a moved list's area reaches below the window
  driver.updateAndPaint();
  EXPECT_EQ(insideDraws, 1);
  EXPECT_EQ(belowDraws, 0);
  EXPECT_EQ(driver.pixel(12, 12), 0xFF0000FFu);
}

// What a repaint leaves where a box was is what a first paint shows there,
// whether the root's background covers every pixel (nothing to clear first)
// or not: translucent, or half a pixel short of the window's edge.
TEST(Painting, ARepaintLeavesNothingOfTheOldPixels) {
  const struct {
    gfx::Color root;
    float width;
    float scale;
  } cases[] = {{0xFF102030, 60, 1}, {0x80102030, 60, 1}, {0xFF102030, 59.75f, 2}};
  for (const auto& c : cases) {
    UITestDriver repainted(c.width, 30, c.scale), fresh(c.width, 30, c.scale);
    for (UITestDriver* driver : {&repainted, &fresh}) driver->root().setBackgroundColor(c.root);
    auto moving = box(repainted.root(), 40, 5, 19.75f, 20, 0xFFFF0000);
    repainted.updateAndPaint();
    moving->anchorLeft(5);
    repainted.updateAndPaint();
    box(fresh.root(), 5, 5, 19.75f, 20, 0xFFFF0000);
    fresh.updateAndPaint();
    const gfx::ISize size = repainted.surface().dimensions();
    int differing = 0;
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) differing += repainted.pixel(x, y) != fresh.pixel(x, y) ? 1 : 0;
    }
    EXPECT_EQ(differing, 0) << std::hex << c.root << std::dec << " " << c.width << " at scale " << c.scale;
  }
}

TEST(Painting, ACachedImageFarOutsideTheWindowIsDroppedAndDrawnAgainOnItsReturn) {
  UITestDriver driver(60, 60);
  auto far = box(driver.root(), 10, 10, 20, 20, 0);
  far->setCached(true);
  int draws = 0;
  const auto owner = boost::make_shared<int>(0);
  far->drawing.connect(owner, [&](UIComponent&, gfx::Canvas& canvas) {
    ++draws;
    canvas.drawRect(gfx::Rect::MakeWH(20, 20), gfx::Paint(0xFFFF00FF));
  });
  driver.updateAndPaint();
  ASSERT_EQ(draws, 1);
  ASSERT_TRUE(far->hasCachedImage());

  far->anchorTop(100);  // within a window's height: the image stays
  auto other = box(driver.root(), 40, 40, 10, 10, 0);
  other->setCached(true);
  driver.updateAndPaint();
  EXPECT_TRUE(far->hasCachedImage());

  far->anchorTop(500);  // far below: dropped after the next frame that caches an image
  auto another = box(driver.root(), 40, 20, 10, 10, 0);
  another->setCached(true);
  driver.updateAndPaint();
  EXPECT_FALSE(far->hasCachedImage());
  EXPECT_TRUE(other->hasCachedImage());

  far->anchorTop(10);
  driver.updateAndPaint();
  EXPECT_EQ(draws, 2);
  EXPECT_TRUE(far->hasCachedImage());
  EXPECT_EQ(driver.pixel(12, 12), 0xFFFF00FFu);
}

TEST(Painting, AnOverflowMarginWidensInvalidationAndPainting) {
  UITestDriver driver(60, 60);
  auto child = box(driver.root(), 20, 20, 10, 10, 0);
  child->setOverflowMargin(10);
  const auto owner = boost::make_shared<int>(0);
  child->drawing.connect(owner, [](UIComponent&, gfx::Canvas& canvas) {
    canvas.drawRect(gfx::Rect::MakeLTRB(-15, -15, 25, 25), gfx::Paint(0xFFFFFFFF));
  });
  driver.updateAndPaint();
  EXPECT_EQ(driver.pixel(10, 25), 0xFFFFFFFFu);  // 10 units out: inside the margin
  EXPECT_EQ(driver.pixel(9, 25), 0u);            // beyond it: clipped
  child->repaint();
  driver.update();
  EXPECT_EQ(driver.pending(), gfx::Region(gfx::IRect::MakeLTRB(10, 10, 40, 40)));
}

// A shadow or overflow margin that comes after the first paint widens the
// paint bounds of the component and its ancestors: a neighbour's repaint over
// it repaints it too, and a margin that shrinks takes its old pixels along.
TEST(Painting, AMarginSetAfterTheFirstPaintSurvivesANeighboursRepaint) {
  UITestDriver driver(80, 60);
  driver.root().setBackgroundColor(0xFFFFFFFF);
  auto row = box(driver.root(), 0, 0, 80, 60, 0);
  auto shaded = box(*row, 10, 10, 20, 20, 0xFF0000FF);
  auto wide = box(*row, 10, 40, 10, 10, 0);
  const auto owner = boost::make_shared<int>(0);
  wide->drawing.connect(owner, [](UIComponent&, gfx::Canvas& canvas) {
    canvas.drawRect(gfx::Rect::MakeLTRB(0, 0, 22, 10), gfx::Paint(0xFF00FF00));
  });
  auto neighbour = box(*row, 30, 10, 30, 50, 0);  // transparent, right of both
  driver.updateAndPaint();
  EXPECT_EQ(driver.pixel(31, 20), 0xFFFFFFFFu);

  shaded->setShadowSize(4);
  wide->setOverflowMargin(12);
  driver.updateAndPaint();
  const gfx::Color shadow = driver.pixel(31, 20);
  EXPECT_NE(shadow, 0xFFFFFFFFu);
  EXPECT_EQ(driver.pixel(31, 45), 0xFF00FF00u);

  neighbour->repaint();
  driver.updateAndPaint();
  EXPECT_EQ(driver.pixel(31, 20), shadow);
  EXPECT_EQ(driver.pixel(31, 45), 0xFF00FF00u);

  shaded->setShadowSize(0);
  wide->setOverflowMargin(0);
  driver.updateAndPaint();
  EXPECT_EQ(driver.pixel(31, 20), 0xFFFFFFFFu);
  EXPECT_EQ(driver.pixel(31, 45), 0xFFFFFFFFu);
}

// A layer, a transform and the visibility act on the whole subtree: what
// they invalidate covers a child that reaches beyond the component.
TEST(Painting, SubtreeChangesInvalidateWhatTheSubtreePaints) {
  UITestDriver driver(100, 100);
  auto parent = box(driver.root(), 20, 20, 20, 20, 0);
  auto overhang = box(*parent, 30, -10, 10, 10, 0xFF00FF00);  // right of and above the parent
  driver.updateAndPaint();
  const gfx::Region whole(gfx::IRect::MakeLTRB(20, 10, 60, 40));
  const struct {
    const char* change;
    std::function<void()> apply;
  } changes[] = {
      {"layer", [&] { parent->setLayerPaint(gfx::Paint(0x80FFFFFF)); }},
      {"no layer", [&] { parent->clearLayerPaint(); }},
      {"hidden", [&] { parent->setVisibility(Hidden); }},
      {"shown", [&] { parent->setVisibility(Visible); }},
  };
  for (const auto& c : changes) {
    c.apply();
    driver.update();
    EXPECT_EQ(driver.pending(), whole) << c.change;
    driver.paint();
  }
  // A transform: where the subtree was and where it goes.
  parent->setTransform(gfx::Matrix::Translate(0, 40));
  driver.update();
  gfx::Region moved = whole;
  moved.op(gfx::IRect::MakeLTRB(20, 50, 60, 80), gfx::Region::Op::kUnion);
  EXPECT_EQ(driver.pending(), moved);
}

TEST(Painting, TheFontFollowsTheTextStyles) {
  UITestDriver driver(10, 10);
  auto label = addTo(driver.root());
  EXPECT_EQ(label->getFont().getSize(), 10.0f);
  EXPECT_EQ(label->getTextPaint().getColor(), 0xFFFFFFFFu);
  label->setStyle<styles::TextSize>(14);
  label->setStyle<styles::TextColor>(0xFF101010);
  driver.update();
  EXPECT_EQ(label->getFont().getSize(), 14.0f);
  EXPECT_EQ(label->getTextPaint().getColor(), 0xFF101010u);
  EXPECT_TRUE(label->getFont().isSubpixel());
}

TEST(Painting, TextIsMeasuredAtDeviceResolution) {
  UITestDriver driver(10, 10, 2);
  auto label = addTo(driver.root());
  label->setStyle<styles::TextSize>(13);
  driver.update();
  const gfx::Font font = label->getFont();
  gfx::Font device = font;
  device.setSize(26);
  const float width = label->measureText(font, std::wstring(L"MM"));
  EXPECT_GT(width, 0);
  EXPECT_FLOAT_EQ(width, device.measureText(std::wstring_view(L"MM")) / 2);
  EXPECT_FLOAT_EQ(label->measureText(font, U"M", 1) * 2, width);
}

}  // namespace
}  // namespace corvalynth::ui
