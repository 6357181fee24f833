/*
 * Tests the shared window core through HeadlessWindow. It covers pointer, wheel, click-count and
 * focus input turned into UI events, the close flow, resize and size limits, fitting to a
 * monitor's work area, the modal loop, and drag and drop in both directions. Input tests feed
 * platform-style callbacks such as pointerMoved and buttonPressed into the window. The
 * WindowInputTest fixture records which pointer events the UI leaves unhandled. Window tests build
 * a HeadlessWindow and a UI directly and set monitors or decorations before create. They then
 * check the sizes, positions and signals that result.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "desktop/window/ClickCounter.h"
#include "desktop/window/DropTarget.h"
#include "foundation/loop/Timer.h"
#include "tests/support/HeadlessDriver.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::platform {
namespace {

using ui::ModifierKeys;
using ui::MouseEvent;

// A driver whose UI's unhandled pointer events are written down.
class WindowInputTest : public ::testing::Test {
 protected:
  // scale is the driver's backing scale, 1 by default and 2 for HighResolutionInputTest. Only
  // Down, DoubleClick, Up and Wheel are recorded here.
  explicit WindowInputTest(float scale = 1) : driver(200, 100, scale) {
    for (int type : {MouseEvent::Down, MouseEvent::DoubleClick, MouseEvent::Up, MouseEvent::Wheel}) {
      ui().unhandledMouseEvent[type].connect(owner, [this, type](MouseEvent& e) {
        // Indexed by the MouseEvent type value, so this order must match the values of those enum
        // constants.
        static const char* names[] = {"move", "down", "up", "double", "enter", "leave", "lost", "wheel"};
        events.push_back(names[type]);
        // Every recorded event overwrites wheel, so it holds the delta of the last event only.
        wheel = e.getWheelDelta();
      });
    }
  }
  ui::UI& ui() { return driver.ui(); }
  HeadlessWindow& window() { return driver.window(); }

  HeadlessDriver driver;
  std::vector<std::string> events;
  gfx::Vector wheel;
  // The owner under which the fixture's subscriptions are made. It lives as long as the fixture.
  boost::shared_ptr<int> owner = boost::make_shared<int>(0);
};

// Runs the same fixture with a backing scale of 2.
class HighResolutionInputTest : public WindowInputTest {
 protected:
  HighResolutionInputTest() : WindowInputTest(2) {}
};

TEST_F(HighResolutionInputTest, ViewPointsReachTheUIAsDevicePixels) {
  // At scale 2, view point 10,30 becomes device pixel 20,60. The UI's mouse position stays in
  // points.
  EXPECT_EQ(window().toPixels({10, 30}), (gfx::Point{20, 60}));
  window().pointerMoved({10, 30}, ModifierKeys(ModifierKeys::Shift));
  EXPECT_EQ(ui().getMousePosition(), (gfx::Point{10, 30}));  // UI units
  EXPECT_EQ(ui().getModifiers().bits(), ModifierKeys::Shift);
}

TEST_F(WindowInputTest, PreciseWheelDeltasAreScaledAndLineDeltasPassUnchanged) {
  window().pointerMoved({50, 50}, {});
  // At this window, precise deltas are scaled by 1/50: 10 becomes 0.2 and -25 becomes -0.5. Line
  // deltas such as the later 10,-25 pass through unchanged.
  window().wheelTurned({10, -25}, true, false);
  EXPECT_FLOAT_EQ(wheel.x, 0.2f);
  EXPECT_FLOAT_EQ(wheel.y, -0.5f);
  window().wheelTurned({10, -25}, false, false);
  EXPECT_EQ(wheel, (gfx::Vector{10, -25}));
}

TEST_F(WindowInputTest, OnlyASecondClickIsADoubleClick) {
  window().pointerMoved({50, 50}, {});
  // A click count of 2 sends a DoubleClick first. Nobody handles it, so an ordinary Down follows.
  window().buttonPressed(0, 2);
  EXPECT_EQ(events, (std::vector<std::string>{"double", "down"}));  // nobody took the double click
  events.clear();
  // A click count of 3 gives no DoubleClick, only a plain Down and then the Up.
  window().buttonPressed(0, 3);
  window().buttonReleased(0);
  EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
}

TEST_F(WindowInputTest, AHandledDoubleClickEndsTheEventWithoutAnUpdatePass) {
  // The handler marks the double click handled and dirties a 10x10 rect. That rect stays dirty
  // because no update pass runs after a handled double click.
  driver.root().getMouseEventSlot(MouseEvent::DoubleClick, 0).connect(owner, [this](MouseEvent& e) {
    e.markHandled();
    ui().invalidate(gfx::Rect::MakeWH(10, 10));
  });
  window().pointerMoved({50, 50}, {});
  // A step here serves any pending frame before the press, so the timer checks that follow reflect
  // the double click alone.
  driver.step();
  window().buttonPressed(0, 2);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(ui().getDirtyRegion().isEmpty());  // not handed on: no update pass ran
  EXPECT_FALSE(window().frameTimerArmed());
  // The release goes through the usual path, and afterwards the frame timer is armed for the dirty
  // rect still pending.
  window().buttonReleased(0);
  EXPECT_TRUE(window().frameTimerArmed());
}

TEST_F(WindowInputTest, EachPointerEventSaysWhetherATabletMadeIt) {
  std::vector<int> kinds;
  for (int type : {MouseEvent::Move, MouseEvent::Down, MouseEvent::Up}) {
    ui().unhandledMouseEvent[type].connect(owner, [&](MouseEvent& e) { kinds.push_back(e.pointerKind); });
  }
  // The tablet flag is read per event. The right button's press is not flagged but its release is,
  // giving the final 0 then 1.
  window().pointerMoved({50, 50}, {}, true);
  window().buttonPressed(0, 1, true);
  window().buttonReleased(0, true);
  window().pointerMoved({60, 50}, {});
  window().buttonPressed(1, 1);
  window().buttonReleased(1, true);
  // pointerKind is 1 for events flagged as tablet and 0 otherwise.
  EXPECT_EQ(kinds, (std::vector<int>{1, 1, 1, 0, 0, 1}));
}

TEST(ClickCounter, CountsPressesOfOneButtonCloseInTimeAndPlace) {
  ClickCounter counter;
  // Limits of 400 ms and 5 units. The press at 1300, 300 ms later and 3,2 away, counts 2. The
  // press at 1700, exactly 400 ms later, still counts 3, so the limit is inclusive. 2101 is 401 ms
  // on and resets to 1. At 2200, 6 units away resets as well.
  counter.setLimits(400, 5);
  EXPECT_EQ(counter.press(0, 1000, {10, 10}), 1);
  EXPECT_EQ(counter.press(0, 1300, {13, 8}), 2);
  EXPECT_EQ(counter.press(0, 1700, {10, 10}), 3);
  EXPECT_EQ(counter.press(0, 2101, {10, 10}), 1);  // too late
  EXPECT_EQ(counter.press(0, 2200, {16, 10}), 1);  // too far
  EXPECT_EQ(counter.press(1, 2300, {16, 10}), 1);  // another button
}

TEST_F(WindowInputTest, AWarpDuringAnEventEndsItWithAMoveToTheWarpedPosition) {
  ui().unhandledMouseEvent[MouseEvent::Down].connect(owner, [this](MouseEvent&) {
    float x = 40.4f, y = 30;
    // warpMouse rounds the point in place, turning x from 40.4 into 40.
    EXPECT_TRUE(window().warpMouse(x, y));
    EXPECT_EQ(x, 40);  // whole points
  });
  window().pointerMoved({50, 50}, {});
  window().buttonPressed(0, 1);
  // After the Down handler returns, the UI has moved to the warped point 40,30, and the window has
  // recorded that warp.
  EXPECT_EQ(ui().getMousePosition(), (gfx::Point{40, 30}));
  EXPECT_EQ(window().warps.back(), (gfx::Point{40, 30}));
}

TEST_F(WindowInputTest, LeavingWithAButtonHeldSendsNoExit) {
  int exits = 0;
  driver.root().getMouseEventSlot(MouseEvent::Leave, 0).connect(owner, [&](MouseEvent&) { ++exits; });
  window().pointerMoved({50, 50}, {});
  // true means a button is still held, so no Leave reaches the root. The later leave with no
  // button held sends one.
  window().pointerLeft(true);
  EXPECT_EQ(exits, 0);
  window().pointerLeft(false);
  EXPECT_EQ(exits, 1);
}

TEST_F(WindowInputTest, TheKeyboardFocusFollowsTheKeyWindowOnce) {
  int gained = 0, lost = 0;
  ui().focusGained.connect(owner, [&](ui::UI&) { ++gained; });
  ui().focusLost.connect(owner, [&](ui::UI&) { ++lost; });
  // Activating and then becoming key gains focus once in total. The repeated loss report is sent
  // on only once.
  EXPECT_TRUE(window().activate());
  window().keyWindowChanged(true);
  window().keyWindowChanged(false);
  window().keyWindowChanged(false);
  EXPECT_EQ(gained, 1);
  EXPECT_EQ(lost, 1);
  EXPECT_FALSE(window().hasKeyFocus());
}

TEST(CoreWindow, TheCloseFlowAsksFirstAndTellsOnce) {
  auto window = boost::make_shared<HeadlessWindow>();
  boost::shared_ptr<ui::UI> ui(new ui::UI);
  // The root is given a size before create, so the window has a size to open at.
  ui->getRoot()->setFixedSize(50, 50);
  int requests = 0, closes = 0;
  const auto owner = boost::make_shared<int>(0);
  window->closeRequested.connect(owner, [&](UIWindow&) { ++requests; });
  window->closed.connect(owner, [&](UIWindow&) { ++closes; });
  window->create(UIWindow::Normal, UIWindow::NoFlags, nullptr, ui);

  // With close-on-request off, a user request only emits closeRequested. With it on, the same
  // request also closes the window. closed therefore fires once, and the later close() adds
  // nothing.
  window->setCloseOnRequest(false);
  window->userRequestedClose();
  EXPECT_TRUE(window->isCreated());
  window->setCloseOnRequest(true);
  window->userRequestedClose();
  EXPECT_FALSE(window->isCreated());
  window->close();
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(closes, 1);

  // Closed by the desktop (a parent window went away): the window follows.
  window->create(UIWindow::Borderless, UIWindow::NoFlags, nullptr, ui);
  // A close from the desktop emits closed and unbinds the UI, just like a local close.
  window->closeFromDesktop();
  EXPECT_FALSE(window->isCreated());
  EXPECT_EQ(closes, 2);
  EXPECT_FALSE(ui->getWindow());
}

TEST(CoreWindow, AResizeFollowsTheRootOnlyWhenResizableButAlwaysRepaintsTheStrips) {
  // Resizable: the 150x80 view resize sets the root to 150x80. Fixed: the root stays 200x100, and
  // two strips are dirtied: x 150..200 by y 0..80, and x 0..150 by y 80..100.
  for (const auto flags : {UIWindow::Resizable, UIWindow::NoFlags}) {
    auto window = boost::make_shared<HeadlessWindow>();
    boost::shared_ptr<ui::UI> ui(new ui::UI);
    ui->getRoot()->setFixedSize(200, 100);
    window->create(UIWindow::Normal, flags, nullptr, ui);
    // Serving one frame first clears the creation paint, so the dirty region that follows holds
    // only what the resize added.
    window->serveFrame(0.016f);
    window->viewResized({150, 80});
    const gfx::Size expected = flags == UIWindow::Resizable ? gfx::Size{150, 80} : gfx::Size{200, 100};
    EXPECT_EQ(ui->getRoot()->getFixedSize(), expected);
    gfx::Region strips(gfx::IRect::MakeLTRB(150, 0, 200, 80));
    strips.op(gfx::IRect::MakeLTRB(0, 80, 150, 100), gfx::Region::Op::kUnion);
    if (flags == UIWindow::NoFlags) {
      EXPECT_EQ(window->dirtyRegion(), strips);
    }
    EXPECT_TRUE(window->frameTimerArmed());
  }
}

// The desktop knows from the window's making how far the user may resize
// it, before the root's size ever changes.
TEST(CoreWindow, TheResizeBoundsComeWithTheNewWindow) {
  // Resizable: the minimum is the root's content size, 400x300, and the maximum its max size,
  // 1000x800. Fixed: both are pinned to the fixed size, 640x480.
  for (const auto flags : {UIWindow::Resizable, UIWindow::NoFlags}) {
    auto window = boost::make_shared<HeadlessWindow>();
    boost::shared_ptr<ui::UI> ui(new ui::UI);
    ui->getRoot()->setFixedSize(640, 480);
    ui->getRoot()->setContentSize(400, 300);
    ui->getRoot()->setMaxSize(1000, 800);
    window->create(UIWindow::Normal, flags, nullptr, ui);
    const bool resizable = flags == UIWindow::Resizable;
    const gfx::Size minimum = resizable ? gfx::Size{400, 300} : gfx::Size{640, 480};
    const gfx::Size maximum = resizable ? gfx::Size{1000, 800} : gfx::Size{640, 480};
    EXPECT_EQ(window->minimumSize, minimum);
    EXPECT_EQ(window->maximumSize, maximum);
  }
}

// A window made for a large screen, opened and centred on smaller ones: a
// resizable one shrinks to the work area (its minimum too) and lies inside
// it; one that cannot shrink keeps its top-left corner on the screen.
TEST(CoreWindow, AWindowFitsTheWorkAreaOfItsMonitor) {
  // decorations is added around the root by the desktop. root, minimum and position are the
  // expected results after create and center().
  struct Case {
    const char* name;
    Monitor monitor;
    UIWindow::WindowFlags flags;
    gfx::Size decorations;
    gfx::Size root;
    gfx::Size minimum;
    gfx::Point position;
  };
  // 1600 x 1000 pixels at scale 2 with a top panel, in points.
  const Monitor doubled{{0, 0, 800, 500}, {0, 25, 800, 500}, 2};
  // The doubled monitor shrinks the 1425x675 root to 800x475, or to 800x445 under a 30-point title
  // bar, and its minimum to 800x400. On 1600x900 the window fits and is centred on the frame at
  // 87.5, (900-675)/2=112.5. With a 70-point dock, the width becomes 1280-70=1210 and x becomes
  // 70, while y stays (720-675)/2=22.5.
  const Case cases[] = {
      {"scale 2", doubled, UIWindow::Resizable, {0, 0}, {800, 475}, {800, 400}, {0, 25}},
      {"scale 2, title bar", doubled, UIWindow::Resizable, {0, 30}, {800, 445}, {800, 400}, {0, 25}},
      {"room enough", {{0, 0, 1600, 900}, {0, 25, 1600, 900}, 1}, UIWindow::Resizable, {0, 0}, {1425, 675},
       {1000, 400}, {87.5f, 112.5f}},
      {"dock on the left", {{0, 0, 1280, 720}, {70, 0, 1280, 720}, 1}, UIWindow::Resizable, {0, 0},
       {1210, 675}, {1000, 400}, {70, 22.5f}},
      {"not resizable", doubled, UIWindow::NoFlags, {0, 0}, {1425, 675}, {1425, 675}, {0, 25}},
  };
  for (const Case& c : cases) {
    // Adds the case name to any failure message from this iteration.
    SCOPED_TRACE(c.name);
    auto window = boost::make_shared<HeadlessWindow>();
    window->monitors = {c.monitor};
    window->decorations = c.decorations;
    boost::shared_ptr<ui::UI> ui(new ui::UI);
    ui->getRoot()->setFixedSize(1425, 675);
    ui->getRoot()->setContentSize(1000, 400);
    window->create(UIWindow::Normal, c.flags, nullptr, ui);
    EXPECT_TRUE(window->center());
    EXPECT_EQ(ui->getRoot()->getFixedSize(), c.root);
    EXPECT_EQ(window->minimumSize, c.minimum);
    EXPECT_EQ(window->getPosition(), c.position);
    const float scale = c.monitor.backingScale;
    // The surface in pixels is the fitted root times the monitor scale, for example 800x475 at
    // scale 2 gives 1600x950.
    EXPECT_EQ(ui->getSurfaceSize(), (gfx::ISize{static_cast<std::int32_t>(c.root.width * scale),
                                                static_cast<std::int32_t>(c.root.height * scale)}));
  }
}

// The modal loop runs the main loop until the window closes, and holds the
// program's input meanwhile.
TEST(CoreWindow, AModalLoopEndsWhenTheWindowCloses) {
  HeadlessDriver driver(100, 50);
  HeadlessWindow& window = driver.window();
  bool modalWhileRunning = false;
  Timer closer;
  const EventOwner owner = boost::make_shared<int>(0);
  // The timer fires inside runModal's loop. The flags are sampled while the modal loop runs, and
  // then close() ends the loop.
  closer.fired.then(owner, [&] {
    modalWhileRunning = window.modal && window.isRunningModal();
    window.close();
  });
  closer.start(20, false);
  window.runModal();
  EXPECT_TRUE(modalWhileRunning);
  EXPECT_FALSE(window.isCreated());
  EXPECT_FALSE(window.isRunningModal());
  window.runModal();  // not created: returns at once
  // modal is cleared when the loop ends, and a runModal that returns at once does not set it
  // again.
  EXPECT_FALSE(window.modal);
}

TEST(CoreWindow, AViewWithoutAWindowTakesTheScreensScale) {
  HeadlessDriver driver(100, 50, 2);
  // With no window holding the view, the backing scale comes from the screen, here the driver's 2.
  driver.window().viewInWindow = false;
  EXPECT_EQ(driver.window().getBackingScale(), 2);
}

TEST(DragAndDrop, TheOperationOfferedFollowsTheMarksAndTheDragsOrigin) {
  ui::DragDropMetaModePayload marked;
  marked.dropTarget = marked.dropEnabled = true;
  ui::DragDropMetaModePayload half;
  half.dropTarget = true;
  const ModifierKeys none, option(ModifierKeys::Option);
  // An offer needs both dropTarget and dropEnabled. A marked payload gives Copy, Move when the
  // second argument is true, and Copy again when Option is held.
  EXPECT_EQ(dropOperation(nullptr, false, none), DragOperation::None);
  EXPECT_EQ(dropOperation(&half, false, none), DragOperation::None);
  EXPECT_EQ(dropOperation(&marked, false, none), DragOperation::Copy);
  EXPECT_EQ(dropOperation(&marked, true, none), DragOperation::Move);
  EXPECT_EQ(dropOperation(&marked, true, option), DragOperation::Copy);
}

TEST(DragAndDrop, FilesDraggedInBecomeAMetaModeThatSurvivesTheLeaveBeforeTheDrop) {
  HeadlessDriver driver(200, 100);
  HeadlessWindow& window = driver.window();
  // An empty file list creates no payload and starts no meta mode.
  EXPECT_EQ(window.dragEntered({}), DragOperation::None);
  EXPECT_FALSE(driver.ui().inMetaMode());

  EXPECT_EQ(window.dragEntered({"/tmp/a.wav", "/tmp/b.wav"}), DragOperation::None);  // nobody marked it
  ASSERT_TRUE(window.dragPayload());
  EXPECT_EQ(window.dragPayload()->files, (std::vector<std::string>{"/tmp/a.wav", "/tmp/b.wav"}));
  EXPECT_TRUE(driver.ui().inMetaMode());

  auto target = boost::make_shared<ui::DropTarget>();
  gfx::Point droppedAt;
  target->onDrop = [&](float x, float y) { droppedAt = {x, y}; };
  // Marking the payload and giving it a DropTarget makes the next move offer Copy.
  window.dragPayload()->dropTarget = window.dragPayload()->dropEnabled = true;
  window.dragPayload()->target = target;
  EXPECT_EQ(window.dragMoved({30, 40}), DragOperation::Copy);
  window.dragLeft();  // announced just before the drop
  window.dragPayload()->dropTaken = true;
  EXPECT_TRUE(window.dropped({31, 41}));
  // dropTaken is set, so settling this leave keeps the meta mode and the drop is delivered at
  // 31,41. dragEnded then ends the meta mode and clears the payload.
  window.dragLeaveSettled();
  EXPECT_EQ(droppedAt, (gfx::Point{31, 41}));
  window.dragEnded();
  EXPECT_FALSE(driver.ui().inMetaMode());
  EXPECT_FALSE(window.dragPayload());

  // A real leave ends the meta mode once it has settled.
  window.dragEntered({"/tmp/a.wav"});
  window.dragLeft();
  // The meta mode lasts until the leave settles, which leaves room for a drop to follow.
  EXPECT_TRUE(driver.ui().inMetaMode());
  window.dragLeaveSettled();
  EXPECT_FALSE(driver.ui().inMetaMode());
}

TEST(DragAndDrop, AFileDragOutStartsAtTheNextPointerMove) {
  HeadlessDriver driver(200, 100);
  HeadlessWindow& window = driver.window();
  int ended = 0;
  const auto owner = boost::make_shared<int>(0);
  window.fileDragEnded.connect(owner, [&] { ++ended; });
  // doFileDrag returns no error, but nothing starts until the next pointer move. A later move
  // starts no second drag.
  EXPECT_FALSE(window.doFileDrag({"/tmp/report.txt"}));
  EXPECT_TRUE(window.startedFileDrags.empty());
  window.pointerMoved({5, 5}, {});
  EXPECT_EQ(window.startedFileDrags, (std::vector<std::vector<std::string>>{{"/tmp/report.txt"}}));
  EXPECT_TRUE(window.ownFileDragRunning());
  window.pointerMoved({6, 5}, {});
  EXPECT_EQ(window.startedFileDrags.size(), 1u);
  // Clears the running flag and emits fileDragEnded exactly once.
  window.ownFileDragEnded();
  EXPECT_FALSE(window.ownFileDragRunning());
  EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace corvalynth::platform
