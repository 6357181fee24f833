/*
 * Tests the window's frame loop. A frame timer is armed by refreshes, animation requests and UI
 * changes left over, and HeadlessWindow fires it on demand against a fake clock. The fixture's
 * fire helper advances the clock and fires only an armed timer. Loops of fire() therefore count
 * exactly the frames the loop scheduled. The tests cover the first frame's interval, single
 * arming, rearming for animations and leftover changes, stopping on a zero-width surface, full
 * repaint after a resize, and a tick timer that runs only while it has listeners.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "tests/support/HeadlessDriver.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::platform {
namespace {

// Frames driven by the frame timer and the window's fake clock.
class FrameLoopTest : public ::testing::Test {
 protected:
  FrameLoopTest() : driver(100, 50) {}

  // Moves the clock and fires the armed timer; false when none is armed.
  bool fire(int ms) {
    // The clock moves first, so a frame fired here measures the ms since the previous frame.
    window().advanceClock(ms);
    if (!window().frameTimerArmed()) return false;
    window().frameTimerFired();
    return true;
  }
  HeadlessWindow& window() { return driver.window(); }
  ui::UI& ui() { return driver.ui(); }

  HeadlessDriver driver;
};

struct Animated : ui::UIComponent {
  void animationFrame() override {
    // Three frames in all: the first request plus two more, while framesLeft counts 3 down to 0.
    if (--framesLeft > 0) requestAnimationFrame();
  }
  int framesLeft = 3;
};

// Marks itself changed again in each of its change steps until it has run
// `steps` of them.
struct Restless : ui::UIComponent {
  void propertiesChanged(ui::ChangeSet& changed) override {
    ui::UIComponent::propertiesChanged(changed);
    // Calls the base first, then marks the field changed again so the UI queues one more change
    // step.
    if (++done < steps) markChanged(&done);
  }
  int done = 0;
  int steps = 0;
};

TEST(FrameLoop, TheFirstFrameGetsASixtiethAndTheNextOnesTheMeasuredTime) {
  auto window = boost::make_shared<HeadlessWindow>();
  boost::shared_ptr<ui::UI> ui(new ui::UI);
  ui->getRoot()->setFixedSize(40, 40);
  window->advanceClock(5000);
  window->create(UIWindow::Normal, UIWindow::NoFlags, nullptr, ui);
  ASSERT_TRUE(window->frameTimerArmed());
  window->frameTimerFired();
  // The first frame gets exactly 1/60 s, whatever the 5000 ms already on the clock. The next frame
  // measures the 40 ms advanced since.
  EXPECT_EQ(ui->frameInterval, 0.016666668f);
  auto animated = boost::make_shared<Animated>();
  ui->getRoot()->addChild(animated);
  animated->requestAnimationFrame();
  window->advanceClock(40);
  window->frameTimerFired();
  EXPECT_FLOAT_EQ(ui->frameInterval, 0.04f);
}

TEST_F(FrameLoopTest, ARefreshWhileArmedArmsNoSecondTimerAndAnIdleWindowArmsNone) {
  EXPECT_FALSE(window().frameTimerArmed());
  const int armed = window().frameTimersArmed;
  // Two refreshes before firing arm one timer. The single frame paints their union, with bounds
  // 0,0 to 25,25.
  window().refresh(gfx::Region(gfx::IRect::MakeWH(5, 5)));
  window().refresh(gfx::Region(gfx::IRect::MakeXYWH(20, 20, 5, 5)));
  EXPECT_EQ(window().frameTimersArmed, armed + 1);
  const int drawn = window().framesDrawn();
  EXPECT_TRUE(fire(16));
  EXPECT_EQ(window().framesDrawn(), drawn + 1);
  EXPECT_EQ(window().lastPainted().getBounds(), gfx::IRect::MakeLTRB(0, 0, 25, 25));
  // Nothing invalid, no animation: no timer, no frame.
  EXPECT_FALSE(fire(16));
  EXPECT_EQ(window().framesDrawn(), drawn + 1);
}

TEST_F(FrameLoopTest, AnAnimationKeepsTheTimerArmedUntilItStopsAsking) {
  auto animated = boost::make_shared<Animated>();
  driver.root().addChild(animated);
  animated->requestAnimationFrame();
  int frames = 0;
  while (fire(16)) ++frames;
  EXPECT_EQ(frames, 3);
}

// An update pass ends after its cycle limit with changes still queued; the
// next frames finish them without waiting for input.
TEST_F(FrameLoopTest, ChangesLeftAfterAnUpdatePassKeepTheTimerArmedUntilDone) {
  auto restless = boost::make_shared<Restless>();
  // kMaxUpdateCycles caps the change steps in one update pass. 2*max+20 steps span three passes,
  // so three frames, after which the timer disarms.
  restless->steps = 2 * ui::UI::kMaxUpdateCycles + 20;
  driver.root().addChild(restless);
  int frames = 0;
  while (frames < 10 && fire(16)) ++frames;
  EXPECT_EQ(restless->done, restless->steps);
  EXPECT_EQ(frames, 3);
  EXPECT_FALSE(window().frameTimerArmed());
}

TEST_F(FrameLoopTest, AZeroWidthSurfaceStopsTheLoopUntilTheNextRefresh) {
  ASSERT_FALSE(window().frameTimerArmed());
  // With a zero-width root the armed frame still runs, but afterwards the timer stays disarmed.
  // Restoring the size and updating arms it again.
  driver.root().setFixedSize(0, 50);
  ui().update();
  window().refresh(gfx::Region(gfx::IRect::MakeWH(5, 5)));
  EXPECT_TRUE(fire(100));
  EXPECT_FALSE(window().frameTimerArmed());
  driver.root().setFixedSize(100, 50);
  ui().update();
  ASSERT_TRUE(window().frameTimerArmed());
  EXPECT_TRUE(fire(50));
  EXPECT_FLOAT_EQ(ui().frameInterval, 0.05f);  // since the last frame that ran
}

TEST_F(FrameLoopTest, AResizeRendersTheWholeNewSurfaceIntoFreshPixels) {
  // After growing to 120x70, the back buffer has the new dimensions and the whole surface is
  // painted, not just the new area.
  driver.root().setFixedSize(120, 70);
  ui().update();
  EXPECT_TRUE(fire(16));
  ASSERT_TRUE(window().backBuffer());
  EXPECT_EQ(window().backBuffer()->dimensions(), (gfx::ISize{120, 70}));
  EXPECT_EQ(window().lastPainted(), gfx::Region(gfx::IRect::MakeWH(120, 70)));
}

TEST_F(FrameLoopTest, TheTickRunsOnlyWhileSomeoneListens) {
  // Connecting the first tick listener starts the tick timer. Once the listener's owner is
  // destroyed, the next fire reaches nobody and the timer stops.
  EXPECT_FALSE(window().tickTimerRunning);
  int ticks = 0;
  {
    const auto listener = boost::make_shared<int>(0);
    window().tick.connect(listener, [&](UIWindow&) { ++ticks; });
    EXPECT_TRUE(window().tickTimerRunning);
    window().tickTimerFired();
    EXPECT_EQ(ticks, 1);
  }
  window().tickTimerFired();
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(window().tickTimerRunning);
}

}  // namespace
}  // namespace corvalynth::platform
