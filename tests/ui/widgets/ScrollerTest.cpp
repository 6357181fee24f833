/*
 * Tests a scroller's behaviour under a headless driver. It covers the wheel animation and
 * clamping, snapping to device pixels, edge scrolling, and scroll-to and ensure-visible requests.
 * It also covers how requests are routed between nested scrollers, orientation, and fit-content
 * sizing. ScrollerSetup builds one scroller filling the window around a single block, records
 * every value emitted by its scrolled signal, and steps once so the layout is ready. offset()
 * reads the content's top or left anchor; a negative value means the content has moved back past
 * the start of the viewport.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <vector>

#include "tests/support/HeadlessDriver.h"
#include "ui/core/UI.h"
#include "ui/widgets/Scroller.h"

namespace corvalynth::ui {
namespace {

// A vertical scroller filling a window of the viewport's length, its content
// a block of the given length.
struct ScrollerSetup {
  explicit ScrollerSetup(float viewport = 250, float contentLength = 1000, float backingScale = 1,
                         Orientation axis = Vertical)
      : driver(axis == Vertical ? 300 : viewport, axis == Vertical ? viewport : 300, backingScale),
        scroller(boost::make_shared<Scroller>(axis)),
        block(boost::make_shared<UIComponent>()) {
    scroller->anchorAll(0);
    if (axis == Vertical) {
      block->setFixedSize(300, contentLength);
    } else {
      block->setFixedSize(contentLength, 300);
    }
    scroller->content->addChild(block);
    driver.root().addChild(scroller);
    // Every reported offset is appended, so tests can check the last value and also that none was
    // sent.
    scroller->scrolled.connect(owner, [this](float v) { scrolledTo.push_back(v); });
    driver.step();
  }

  float offset() const {
    return scroller->orientation == Vertical ? scroller->content->getAnchors().top
                                             : scroller->content->getAnchors().left;
  }
  // Serves frames until the animation has certainly ended.
  void settle() {
    // Five 16 ms frames add up to 80 ms, well past the 37.5 ms animation the wheel test relies on.
    for (int i = 0; i < 5; ++i) driver.step(16);
  }
  void immediate() { scroller->smoothingTime = 0; }

  platform::HeadlessDriver driver;
  boost::shared_ptr<Scroller> scroller;
  boost::shared_ptr<UIComponent> block;
  boost::shared_ptr<int> owner = boost::make_shared<int>(0);
  std::vector<float> scrolledTo;
};

TEST(Scroller, AWheelTurnScrollsOneStepOverTheAnimation) {
  ScrollerSetup s;
  s.driver.move(100, 100);
  // One notch down (-1) is a 50-pixel step, and wheel() reports that the turn was taken.
  EXPECT_TRUE(s.driver.wheel(0, -1));
  EXPECT_EQ(s.offset(), 0);  // the animation starts now
  s.driver.step(16);
  const float first = s.offset();
  EXPECT_LT(first, 0);
  EXPECT_GT(first, -50);
  s.driver.step(16);
  EXPECT_LT(s.offset(), first);
  // Three frames make 48 ms, which is past the smoothing time, so the offset lands exactly on the
  // target.
  s.driver.step(16);  // 48 ms > 37.5 ms
  EXPECT_EQ(s.offset(), -50);
  EXPECT_EQ(s.scrolledTo.back(), -50);
  // step() returns false when no further frame was requested.
  EXPECT_FALSE(s.driver.step(16));  // no further frames
}

TEST(Scroller, WheelUpAtTheTopClampsAndForgetsTheSurplus) {
  ScrollerSetup s;
  s.driver.move(100, 100);
  // Three notches up from the top would aim at +150. The target clamps to 0, so a later downward
  // turn does not first have to use up a surplus.
  s.driver.wheel(0, 3);
  s.settle();
  EXPECT_EQ(s.offset(), 0);
  EXPECT_EQ(s.scroller->targetOffset, 0);
  // A downward turn starts moving at once.
  s.driver.wheel(0, -1);
  s.driver.step(16);
  EXPECT_LT(s.offset(), 0);
  s.settle();
  EXPECT_EQ(s.offset(), -50);
}

TEST(Scroller, FastWheelTurnsAccumulateAndStopAtTheEnd) {
  ScrollerSetup s;
  s.driver.move(100, 100);
  // A second notch that arrives mid-animation adds to the target: -50 + -50 gives -100.
  s.driver.wheel(0, -1);
  s.driver.step(16);
  s.driver.wheel(0, -1);
  s.settle();
  EXPECT_EQ(s.offset(), -100);
  // Thirty notches would aim at -1500, far past the end at 250 - 1000 = -750.
  s.driver.wheel(0, -30);
  s.settle();
  EXPECT_EQ(s.offset(), -750);  // 250 - 1000
  EXPECT_EQ(s.scroller->targetOffset, -750);
}

TEST(Scroller, ContentShorterThanTheViewportStaysAtTheStart) {
  // 100 of content in a 250 viewport leaves no range. The wheel, the direct offset, scrollTo and
  // the scroll request all end at 0, and the signal never fires.
  ScrollerSetup s(250, 100);
  s.driver.move(100, 100);
  s.driver.wheel(0, -2);
  s.scroller->setScrollOffset(-100, false);
  s.scroller->scrollTo(500);
  RequestScrollEvent request;
  request.amount = -3;
  s.block->sendEvent(request);
  s.settle();
  EXPECT_EQ(s.offset(), 0);
  EXPECT_TRUE(s.scrolledTo.empty());
}

TEST(Scroller, OffsetsSnapToDevicePixelsAndReportTheUnsnappedValue) {
  // At backing scale 2 a device pixel is 0.5 units: -10.3 doubles to -20.6, rounds to -21 and
  // becomes -10.5.
  ScrollerSetup s(250, 1000, 2);
  s.scroller->setScrollOffset(-10.3f, false);
  s.driver.step();
  EXPECT_FLOAT_EQ(s.offset(), -10.5f);
  ASSERT_EQ(s.scrolledTo.size(), 1u);
  EXPECT_FLOAT_EQ(s.scrolledTo[0], -10.3f);
  // The same snapped offset fires nothing.
  s.scroller->setScrollOffset(-10.4f, false);
  s.driver.step();
  EXPECT_EQ(s.scrolledTo.size(), 1u);
}

TEST(Scroller, EdgeScrollMovesHalfAStepInsideTheEdgeZones) {
  struct Case {
    float viewport;
    float zone;
  };
  for (const Case c : {Case{200, 25}, Case{1000, 60}}) {
    SCOPED_TRACE(c.viewport);
    ScrollerSetup s(c.viewport, 3000);
    s.immediate();
    s.scroller->setScrollOffset(-500, false);
    s.driver.step();
    struct Probe {
      float y;
      float expected;
    };
    const float len = c.viewport;
    // The expected offsets accumulate from -500. Inside the top zone the content moves 25, half of
    // a 50 step, toward the start. Just outside either zone it stays put. Inside the bottom zone,
    // or beyond the viewport, it moves 25 the other way, and points above the viewport count as
    // the top zone.
    for (const Probe p : {Probe{c.zone - 0.5f, -475}, Probe{c.zone + 0.5f, -475}, Probe{len - c.zone - 0.5f, -475},
                          Probe{len - c.zone + 0.5f, -500}, Probe{len + 40, -525}, Probe{-40, -500}}) {
      RequestEdgeScrollEvent request;
      request.position = {100, p.y};
      s.block->sendEvent(request);
      // A request is marked handled even when it leaves the offset unchanged.
      EXPECT_TRUE(request.isHandled());
      s.driver.step();
      EXPECT_EQ(s.offset(), p.expected) << "at " << p.y;
    }
  }
}

TEST(Scroller, ScrollToMovesTheLeastDistance) {
  struct Case {
    float position;
    float expected;
  };
  // The view starts at -300: content 300..550 is visible.
  for (const Case c : {Case{400, -300}, Case{700, -450}, Case{100, -100}}) {
    ScrollerSetup s;
    s.scroller->setScrollOffset(-300, false);
    s.driver.step();
    s.scroller->scrollTo(c.position);
    s.settle();
    EXPECT_EQ(s.offset(), c.expected) << "to " << c.position;
  }
}

TEST(Scroller, EnsureVisibleRevealsADescendant) {
  ScrollerSetup s;
  s.immediate();
  auto item = boost::make_shared<UIComponent>();
  item->setFixedSize(100, 50);
  item->anchorTopLeft(0, 600);
  s.block->addChild(item);
  s.driver.step();

  // The item covers 600 to 650, below the visible 0 to 250. Putting 650 at 250 needs an offset of
  // -400.
  s.scroller->ensureVisible(item, true, 0);
  s.driver.step();
  EXPECT_EQ(s.offset(), -400);  // its bottom at the viewport's bottom

  // Taller than the viewport: its top, less the margin, at the top.
  item->setFixedSize(100, 400);
  item->anchorTop(300);
  s.driver.step();
  // The item now covers 300 to 700, which is taller than 250, so its top minus the margin, 300 -
  // 10 = 290, goes to the top.
  s.scroller->ensureVisible(item, false, 10);
  s.driver.step();
  EXPECT_EQ(s.offset(), -290);
}

TEST(Scroller, RequestsGoToTheNearestScrollerAndTheWheelToTheInnermost) {
  ScrollerSetup outer;
  outer.immediate();
  auto inner = boost::make_shared<Scroller>(Vertical);
  inner->smoothingTime = 0;
  inner->setFixedSize(300, 100);
  inner->anchorTop(0);
  auto innerBlock = boost::make_shared<UIComponent>();
  innerBlock->setFixedSize(300, 150);
  inner->content->addChild(innerBlock);
  outer.block->addChild(inner);
  outer.driver.step();

  RequestScrollEvent request;
  request.amount = -1;
  // The request travels up from the inner block and is taken by the nearest scroller, the inner
  // one. One 50 step uses all of its range: 150 - 100 = 50.
  innerBlock->sendEvent(request);
  outer.driver.step();
  EXPECT_EQ(inner->content->getAnchors().top, -50);
  EXPECT_EQ(outer.offset(), 0);

  // The inner scroller takes the wheel even where it cannot move further.
  outer.driver.move(100, 50);
  EXPECT_TRUE(outer.driver.wheel(0, -1));
  outer.driver.step();
  EXPECT_EQ(inner->content->getAnchors().top, -50);
  EXPECT_EQ(outer.offset(), 0);

  // Scrollers above the boundary leave the request alone.
  RequestEnsureVisibleEvent reveal;
  reveal.component = innerBlock;
  reveal.animate = false;
  reveal.boundary = innerBlock;
  innerBlock->sendEvent(reveal);
  EXPECT_FALSE(reveal.isHandled());
  reveal.boundary = inner;
  innerBlock->sendEvent(reveal);
  EXPECT_TRUE(reveal.isHandled());
  EXPECT_EQ(reveal.getCurrentTarget(), inner);
}

TEST(Scroller, AHorizontalScrollerFollowsTheVerticalWheelOnly) {
  ScrollerSetup s(250, 1000, 1, Horizontal);
  s.immediate();
  s.driver.move(100, 100);
  // A horizontal wheel movement is ignored, and the next vertical turn drives the left offset
  // instead.
  s.driver.wheel(-1, 0);
  s.driver.step();
  EXPECT_EQ(s.offset(), 0);
  s.driver.wheel(0, -1);
  s.driver.step();
  EXPECT_EQ(s.offset(), -50);
  EXPECT_EQ(s.scroller->content->getAnchors().top, 0);
}

TEST(Scroller, FitContentHeightGrowsUpToTheMaximumThenScrolls) {
  platform::HeadlessDriver driver(300, 400);
  auto scroller = boost::make_shared<Scroller>(Vertical);
  scroller->smoothingTime = 0;
  scroller->anchorTopLeft(0, 0);
  scroller->setMaxHeight(200);
  scroller->setFitContentHeight(true);
  auto block = boost::make_shared<UIComponent>();
  block->setFixedSize(100, 120);
  scroller->content->addChild(block);
  driver.root().addChild(scroller);
  driver.step();
  driver.step();
  // Content shorter than the 200 maximum sets the height, 120 here.
  EXPECT_EQ(scroller->getSize().height, 120);

  block->setFixedSize(100, 500);
  driver.step();
  driver.step();
  EXPECT_EQ(scroller->getSize().height, 200);
  // Once the height is capped at 200, the range is 500 - 200 = 300, so -1000 clamps to -300.
  scroller->setScrollOffset(-1000, false);
  driver.step();
  EXPECT_EQ(scroller->content->getAnchors().top, -300);
}

}  // namespace
}  // namespace corvalynth::ui
