/*
 * Tests a vertical scrollbar bound to a scroller under a headless driver. The thumb's length and
 * place must mirror the visible share of the content, and dragging it must move the content.
 * Content that fits either hides the thumb or makes it fill the bar. A bar with no live scroller
 * must ignore drags, and hover or press must recolour the thumb. BarSetup builds the shared scene:
 * a 300 by 250 window, a scroller filling it, and an 11-wide bar on the right edge. Every change
 * is followed by settle(), because a scroll applied in one pass is laid out in the next.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>

#include "gfx/Color.h"
#include "tests/support/HeadlessDriver.h"
#include "ui/core/ColorTable.h"
#include "ui/core/UI.h"
#include "ui/widgets/Scrollbar.h"
#include "ui/widgets/Scroller.h"

namespace corvalynth::ui {
namespace {

// A 250-long vertical scroller over content of the given length, with a bar
// along its right edge as the screens place it.
struct BarSetup {
  explicit BarSetup(float contentLength = 1000)
      : driver(300, 250),
        scroller(boost::make_shared<Scroller>(Vertical)),
        block(boost::make_shared<UIComponent>()),
        bar(boost::make_shared<VScrollbar>()) {
    // With zero smoothing a scroll jumps to its target, so the checks need no animation frames.
    scroller->smoothingTime = 0;
    scroller->anchorAll(0);
    block->setFixedSize(300, contentLength);
    scroller->content->addChild(block);
    driver.root().addChild(scroller);
    bar->anchorTop(0);
    bar->anchorBottom(0);
    bar->anchorRight(0);
    bar->setScroller(scroller);
    driver.root().addChild(bar);
    settle();
  }

  // Scrolls applied in one update pass lay the content out in the next.
  void settle() {
    driver.step();
    driver.step();
  }
  UIComponent& thumb() { return *bar->getThumb(); }
  float offset() const { return scroller->content->getAnchors().top; }
  // Presses the thumb at its centre, drags by dy and releases.
  void drag(float dy) {
    // Window bounds are used because the driver's pointer coordinates are window coordinates.
    const gfx::Rect t = thumb().getWindowBounds();
    const float x = (t.left + t.right) / 2;
    const float y = (t.top + t.bottom) / 2;
    driver.move(x, y);
    driver.press();
    driver.move(x, y + dy);
    driver.release();
    settle();
  }

  platform::HeadlessDriver driver;
  boost::shared_ptr<Scroller> scroller;
  boost::shared_ptr<UIComponent> block;
  boost::shared_ptr<VScrollbar> bar;
};

TEST(Scrollbar, TheThumbShowsTheVisiblePart) {
  BarSetup s;
  EXPECT_EQ(s.bar->getSize(), (gfx::Size{11, 250}));
  EXPECT_EQ(s.thumb().getVisibility(), Visible);
  // A 250 viewport over 1000 of content shows a quarter, and a quarter of the 250-long bar is
  // 62.5.
  EXPECT_FLOAT_EQ(s.thumb().getSize().height, 62.5f);
  EXPECT_EQ(s.thumb().getSize().width, 11);
  EXPECT_EQ(s.thumb().getPosition().y, 0);

  s.scroller->setScrollOffset(-500, false);
  s.settle();
  // An offset of -500 is half of the 1000 content, and 500 / 1000 * 250 puts the thumb's top at
  // 125.
  EXPECT_FLOAT_EQ(s.thumb().getPosition().y, 125);
}

TEST(Scrollbar, DraggingTheThumbMovesTheContentByContentPerBarPixel) {
  BarSetup s;
  s.scroller->setScrollOffset(-200, false);
  s.settle();
  s.drag(10);
  // Each bar pixel stands for 1000 / 250 = 4 content pixels, so a 10-pixel drag from -200 reaches
  // -240.
  EXPECT_EQ(s.offset(), -240);
  // The thumb started at 200 / 4 = 50 and moved by the 10-pixel drag.
  EXPECT_FLOAT_EQ(s.thumb().getPosition().y, 60);  // the thumb followed the pointer
  s.drag(-1000);
  EXPECT_EQ(s.offset(), 0);  // clamped by the scroller
}

TEST(Scrollbar, ContentThatFitsHidesOrFillsTheThumbAndIgnoresDrags) {
  // A content length of 250 fits the viewport exactly, and 100 is shorter than it; each is tried
  // with and without auto-hide.
  for (const float contentLength : {250.0f, 100.0f}) {
    for (const bool autoHide : {true, false}) {
      SCOPED_TRACE(testing::Message() << contentLength << (autoHide ? " auto-hide" : " always shown"));
      BarSetup s(contentLength);
      s.bar->autoHide = autoHide;
      // The field is written directly, so the change is announced through markChanged before the
      // bar is laid out again.
      s.bar->markChanged(&s.bar->autoHide);
      s.settle();
      if (autoHide) {
        EXPECT_EQ(s.thumb().getVisibility(), Collapsed);
        continue;
      }
      EXPECT_EQ(s.thumb().getVisibility(), Visible);
      // The thumb spans the whole 11 by 250 bar.
      EXPECT_EQ(s.thumb().getBounds(), gfx::Rect::MakeWH(11, 250));
      s.drag(30);
      EXPECT_EQ(s.offset(), 0);
      // Content that fits leaves no range to map a drag onto, yet the target must still come out
      // as a finite 0.
      EXPECT_TRUE(std::isfinite(s.scroller->targetOffset));
      EXPECT_EQ(s.scroller->targetOffset, 0);
    }
  }
}

TEST(Scrollbar, WithoutALiveScrollerTheBarIsInert) {
  BarSetup s;
  s.bar->setScroller(nullptr);
  s.drag(10);
  EXPECT_EQ(s.offset(), 0);

  BarSetup gone;
  // The scroller is taken out of the tree and the setup's own reference is dropped before one step
  // runs.
  gone.driver.root().removeChild(gone.scroller);
  gone.scroller.reset();
  gone.driver.step();
  const gfx::Rect before = gone.thumb().getBounds();
  gone.drag(10);
  EXPECT_EQ(gone.thumb().getBounds(), before);
}

TEST(Scrollbar, HoverAndPressShowTheThumbInTheEncoderColour) {
  BarSetup s;
  // The idle colour is the main background at alpha 0x80.
  const std::uint32_t idle = gfx::ColorSetA(color(ColorId::mainBackground), 0x80);
  const std::uint32_t active = color(ColorId::encoder);
  UIComponent& body = *s.thumb().getChildren().front();
  EXPECT_EQ(body.backgroundColor, idle);
  // The body is inset 3 pixels on each side of the 11-wide thumb and 1 pixel at each end of the
  // 62.5-high thumb, which gives a span of 1 to 61.5.
  EXPECT_EQ(body.getBounds(), gfx::Rect::MakeLTRB(3, 1, 8, 61.5f));

  // x = 295 lies inside the bar, which spans 289 to 300, and y = 20 lies inside the thumb, which
  // spans 0 to 62.5.
  s.driver.move(295, 20);
  EXPECT_EQ(body.backgroundColor, active);
  s.driver.move(100, 20);
  EXPECT_EQ(body.backgroundColor, idle);

  // Leaving while pressed keeps the colour until the release.
  s.driver.move(295, 20);
  s.driver.press();
  s.driver.move(100, 20);
  // A step is served before the check, so the colour is shown to hold across a frame and not only
  // until the next event.
  s.driver.step();
  EXPECT_EQ(body.backgroundColor, active);
  s.driver.release();
  EXPECT_EQ(body.backgroundColor, idle);
}

}  // namespace
}  // namespace corvalynth::ui
