/*
 * Drives input through a headless driver and checks how it is dispatched: focus on press, preview
 * handlers that stop an event, hit testing, hover enter and leave with the cursor, Tab inside
 * focus scopes, mouse capture, event batches and meta mode. box places fixed-size children.
 * EventLog connects handlers that record "name:what" strings and can mark events handled. The
 * DispatchTest fixture gives each test a 200x100 driver, a fresh log and the driver's root.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/HeadlessDriver.h"
#include "tests/ui/core/ComponentFixtures.h"
#include "ui/core/MetaModePayload.h"

namespace corvalynth::ui {
namespace {

using test::addTo;

// Adds a child of fixed size w by h with its top-left anchored at (x, y) inside parent.
boost::shared_ptr<UIComponent> box(UIComponent& parent, float x, float y, float w, float h) {
  auto child = addTo(parent);
  child->setFixedSize(w, h);
  child->anchorTopLeft(x, y);
  return child;
}

// Records the events components receive, as "name:what".
class EventLog {
 public:
  // A phase of 0 connects the normal handler, and any other phase connects the preview slot,
  // tagged "(preview)". With handle set, the handler marks the event handled, which stops later
  // handlers in the chain, as the tests below show. type indexes kMouseNames, so it must lie in
  // 0..7.
  void mouse(UIComponent& component, const std::string& name, int type, int phase = 0, bool handle = false) {
    component.getMouseEventSlot(type, phase).connect(owner, [this, name, type, phase, handle](MouseEvent& e) {
      entries.push_back(name + ":" + kMouseNames[type] + (phase ? "(preview)" : ""));
      payloads.push_back(e.payload);
      if (handle) e.markHandled();
    });
  }
  void focus(UIComponent& component, const std::string& name) {
    for (int reason : {FocusEvent::Gained, FocusEvent::Lost}) {
      // Focus events also pass through ancestors, where currentTarget differs from target; only
      // the component's own gain or loss is logged. The ternary prints "gained" only for a zero
      // reason, so it relies on FocusEvent::Gained being zero.
      component.getFocusEventSlot(reason, 0).connect(owner, [this, name, reason](FocusEvent& e) {
        if (e.target.get() == e.currentTarget.get()) entries.push_back(name + (reason ? ":lost" : ":gained"));
      });
    }
  }
  void key(UIComponent& component, const std::string& name, int type, bool handle = false) {
    component.getKeyEventSlot(type, 0).connect(owner, [this, name, handle](KeyEvent& e) {
      entries.push_back(name + ":key " + std::to_string(e.getKey()));
      if (handle) e.markHandled();
    });
  }
  // Returns the entries so far and empties the list, so each check sees only what happened since
  // the last take; payloads is not cleared here.
  std::vector<std::string> take() { return std::exchange(entries, {}); }

  // Ordered to match the MouseEvent type values used as indexes in mouse().
  static constexpr const char* kMouseNames[] = {"move", "down", "up", "double", "enter", "leave", "lost", "wheel"};
  std::vector<std::string> entries;
  std::vector<const MetaModePayload*> payloads;
  boost::shared_ptr<int> owner = boost::make_shared<int>(0);
};

class DispatchTest : public ::testing::Test {
 protected:
  platform::HeadlessDriver driver{200, 100};
  EventLog log;
  // Members are initialized in declaration order, so driver exists before root binds to its root
  // component.
  UIComponent& root = driver.root();
};

// The first click lands on the focusable edit. The second lands on the label, which is not
// focusable, so focus falls back to the root, and edit's loss is logged before the root's gain.
TEST_F(DispatchTest, APressOnNothingFocusableGivesTheRootTheFocus) {
  auto edit = box(root, 0, 0, 50, 50);
  edit->setFocusable(true);
  auto label = box(root, 50, 50, 50, 50);
  log.focus(*edit, "edit");
  log.focus(root, "root");
  driver.click(10, 10);
  EXPECT_EQ(driver.ui().getFocused(), edit);
  driver.click(60, 60);
  EXPECT_EQ(driver.ui().getFocused(), driver.ui().getRoot());
  EXPECT_EQ(log.take(), (std::vector<std::string>{"edit:gained", "edit:lost", "root:gained"}));
}

// The button handles the press, so neither row's nor root's down handler runs, yet row, the
// nearest focusable ancestor, still gains focus.
TEST_F(DispatchTest, APressHandledInnerStillFocusesTheFocusableParentAndStopsThere) {
  auto row = box(root, 0, 0, 100, 50);
  row->setFocusable(true);
  auto button = box(*row, 0, 0, 20, 20);
  log.mouse(*button, "button", MouseEvent::Down, 0, true);
  log.mouse(*row, "row", MouseEvent::Down);
  log.mouse(root, "root", MouseEvent::Down);
  log.focus(*row, "row");
  driver.click(5, 5);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"button:down", "row:gained"}));
}

// The root's preview handler marks the press handled, so the child never sees it,
// unhandledMouseEvent stays silent, click returns true and focus goes to the root rather than the
// focusable child.
TEST_F(DispatchTest, APressHandledInTheRootsPreviewNeverReachesTheChild) {
  auto child = box(root, 0, 0, 50, 50);
  child->setFocusable(true);
  log.mouse(root, "root", MouseEvent::Down, 1, true);
  log.mouse(*child, "child", MouseEvent::Down);
  int unhandled = 0;
  driver.ui().unhandledMouseEvent[MouseEvent::Down].connect(log.owner, [&](MouseEvent&) { ++unhandled; });
  EXPECT_TRUE(driver.click(10, 10));
  EXPECT_EQ(log.take(), (std::vector<std::string>{"root:down(preview)"}));
  EXPECT_EQ(unhandled, 0);
  EXPECT_EQ(driver.ui().getFocused(), driver.ui().getRoot());
}

TEST_F(DispatchTest, HitTestingIsHalfOpenAndFollowsTheMouseFlags) {
  auto target = box(root, 0, 0, 100, 50);
  // panel is added after target, so it lies above it and wins hits at the same point.
  auto panel = box(root, 0, 0, 100, 50);  // above the target
  auto inner = box(*panel, 0, 0, 10, 10);
  // The 20x20 child at (5, 5) inside a 10x10 box at (60, 60) reaches to 85, but hits count only
  // within the parent's 60..70 range.
  auto outside = box(*box(root, 60, 60, 10, 10), 5, 5, 20, 20);
  driver.step();
  auto& ui = driver.ui();
  // Bounds are half-open: x = 99.9 is inside panel's 0..100, while x = 100 falls through to the
  // root.
  EXPECT_EQ(ui.findHovered({99.9f, 10}), panel);
  EXPECT_EQ(ui.findHovered({100, 10}), driver.ui().getRoot());
  EXPECT_EQ(ui.findHovered({5, 5}), inner);
  // Disabling children makes panel itself the hit; disabling panel too lets the point reach
  // target; re-enabling children makes inner hit even though panel stays disabled.
  panel->setChildrenMouseEnabled(false);
  EXPECT_EQ(ui.findHovered({5, 5}), panel);
  panel->setMouseEnabled(false);
  EXPECT_EQ(ui.findHovered({5, 5}), target);
  panel->setChildrenMouseEnabled(true);
  EXPECT_EQ(ui.findHovered({5, 5}), inner);
  inner->setMouseEnabled(false);
  EXPECT_EQ(ui.findHovered({5, 5}), target);
  target->setVisibility(Collapsed);
  EXPECT_EQ(ui.findHovered({5, 5}), driver.ui().getRoot());
  // A child sticking out of its parent is only hit inside the parent.
  EXPECT_EQ(ui.findHovered({72, 72}), driver.ui().getRoot());
  EXPECT_EQ(ui.findHovered({68, 68}), outside);
}

TEST_F(DispatchTest, HoverFollowsThePointerWithLeaveBeforeEnterAndSetsTheCursor) {
  auto a = box(root, 0, 0, 50, 50);
  auto b = box(root, 50, 0, 50, 50);
  b->setStyle<styles::MouseCursor>(MouseCursor::getSystemCursor(SystemMouseCursor::PointingHand));
  log.mouse(*a, "a", MouseEvent::Enter);
  log.mouse(*a, "a", MouseEvent::Leave);
  log.mouse(*b, "b", MouseEvent::Enter);
  log.mouse(*b, "b", MouseEvent::Move);
  // Moving to (10, 10) enters a; moving to (60, 10) leaves a before entering b, and then b gets
  // the move itself.
  driver.step();
  driver.move(10, 10);
  driver.move(60, 10);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"a:enter", "a:leave", "b:enter", "b:move"}));
  EXPECT_EQ(driver.window().cursor, MouseCursor::getSystemCursor(SystemMouseCursor::PointingHand));
  // A component that moves under a still pointer is seen at the next update pass.
  b->anchorTopLeft(0, 60);
  driver.step();
  EXPECT_EQ(driver.ui().getHovered(), driver.ui().getRoot());
  // Leaving the window clears the hover and sets the mouse position to (-1, -1).
  driver.exit();
  EXPECT_FALSE(driver.ui().getHovered());
  EXPECT_EQ(driver.ui().getMousePosition(), (gfx::Point{-1, -1}));
}

TEST_F(DispatchTest, TabWrapsInsideTheScopeSkippingHiddenAndUntabbable) {
  auto scope = box(root, 0, 0, 100, 100);
  scope->setFocusScope(true);
  std::vector<boost::shared_ptr<UIComponent>> items;
  for (int i = 0; i < 5; ++i) {
    // Items stack at y = 0, 10, 20, 30 and 40; item 1 is then hidden and item 3 gets tabIndex -1.
    items.push_back(box(*scope, 0, i * 10.0f, 10, 10));
    items.back()->setFocusable(true);
  }
  items[1]->setVisibility(Hidden);
  items[3]->tabIndex = -1;
  auto outsider = box(root, 50, 50, 10, 10);
  outsider->setFocusable(true);
  struct Case {
    int from;
    bool shift;
    int to;
  };
  // Forward Tab from 0 skips hidden 1 to reach 2, from 2 skips 3 to reach 4, and from 4 wraps to
  // 0. Shift-Tab from 0 wraps to 4, and from 2 skips 1 to reach 0. Starting on the untabbable item
  // 3, Tab is expected to land on 0.
  for (const Case c : {Case{0, false, 2}, Case{2, false, 4}, Case{4, false, 0}, Case{0, true, 4}, Case{2, true, 0},
                       Case{3, false, 0}}) {
    items[c.from]->focus();
    EXPECT_TRUE(driver.key(keys::Tab, c.shift ? ModifierKeys::Shift : 0)) << c.from;
    EXPECT_EQ(driver.ui().getFocused(), items[c.to]) << c.from << (c.shift ? " back" : "");
  }
  // Outside any scope Tab does nothing and stays unhandled.
  outsider->focus();
  EXPECT_FALSE(driver.key(keys::Tab));
  EXPECT_EQ(driver.ui().getFocused(), outsider);
}

// Capturing the mouse with false leaves the cursor visible. While holder has the capture, the key
// goes to it, logged as key 9 for Tab, instead of to focused first, and Tab stays unhandled and
// moves no focus.
TEST_F(DispatchTest, ACaptureHolderGetsTheKeysAndTabDoesNothing) {
  auto scope = box(root, 0, 0, 100, 100);
  scope->setFocusScope(true);
  auto first = box(*scope, 0, 0, 10, 10);
  auto second = box(*scope, 0, 20, 10, 10);
  first->setFocusable(true);
  second->setFocusable(true);
  auto holder = box(root, 50, 50, 10, 10);
  log.key(*first, "first", KeyEvent::KeyDown);
  log.key(*holder, "holder", KeyEvent::KeyDown);
  first->focus();
  driver.ui().setMouseCapture(holder, false);
  EXPECT_FALSE(driver.key(keys::Tab));
  EXPECT_EQ(driver.ui().getFocused(), first);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"holder:key 9"}));
  driver.ui().releaseMouseCapture();
  // After release, Tab is handled again and moves from first to second within the scope.
  EXPECT_TRUE(driver.key(keys::Tab));
  EXPECT_EQ(driver.ui().getFocused(), second);
}

TEST_F(DispatchTest, AHideCursorCapturePinsThePointerThroughTheWindowWhileDeltasFlow) {
  auto knob = box(root, 10, 10, 20, 20);
  std::vector<gfx::Point> deltas;
  knob->getMouseEventSlot(MouseEvent::Move, 0).connect(log.owner, [&](MouseEvent& e) { deltas.push_back(e.delta); });
  driver.move(20, 20);
  // Capture with true hides the cursor and pins the pointer at its current (20, 20).
  driver.ui().setMouseCapture(knob, true);
  EXPECT_TRUE(driver.window().cursorHidden);
  driver.move(25, 18);
  driver.move(90, 90);  // far outside the knob: still its events
  EXPECT_EQ(driver.ui().getMousePosition(), (gfx::Point{20, 20}));
  EXPECT_EQ(driver.window().warps, (std::vector<gfx::Point>{{20, 20}, {20, 20}}));
  // Each move warps the pointer back to (20, 20), so the deltas are measured from that point:
  // (25-20, 18-20) = (5, -2), then (90-20, 90-20) = (70, 70). The mouse position stays at (20, 20)
  // throughout.
  EXPECT_EQ(deltas, (std::vector<gfx::Point>{{5, -2}, {70, 70}}));
  driver.ui().releaseMouseCapture();
  // Releasing the capture shows the cursor again, and later moves update the position normally.
  EXPECT_FALSE(driver.window().cursorHidden);
  driver.move(90, 90);
  EXPECT_EQ(driver.ui().getMousePosition(), (gfx::Point{90, 90}));
}

// The handler throws inside mouseDown, yet the batch depth is back to 0 and every begin has a
// matching end. begins is 2, one batch for the move and one for mouseDown, because the
// modifiersChanged call opens none.
TEST_F(DispatchTest, MouseEntryPointsRunInOneBatchAndCloseItWhenAHandlerThrows) {
  auto child = box(root, 0, 0, 50, 50);
  int begins = 0, ends = 0;
  driver.ui().eventsBegin.connect(log.owner, [&](UI&) { ++begins; });
  driver.ui().eventsEnd.connect(log.owner, [&](UI&) { ++ends; });
  child->getMouseEventSlot(MouseEvent::Down, 0).connect(log.owner, [](MouseEvent&) { throw std::runtime_error("x"); });
  driver.move(10, 10);
  EXPECT_THROW(driver.ui().mouseDown(0), std::runtime_error);
  EXPECT_EQ(driver.ui().eventBatchDepth, 0);
  EXPECT_EQ(begins, ends);
  EXPECT_FALSE(driver.ui().modifiersChanged(0));  // the stored set: no batch at all
  EXPECT_EQ(begins, 2);
}

// Empty tag type used as the meta mode payload type that the filter style selects.
struct FileDrag {};

// parent opts into FileDrag meta mode through its filter style, and child sets the cursor shown
// during meta mode. The pointer rests over child at (15, 15) before the mode starts.
TEST_F(DispatchTest, AMetaModeSwapsHoverForPayloadEventsAndFiltersTheChain) {
  auto parent = box(root, 0, 0, 100, 100);
  auto child = box(*parent, 10, 10, 20, 20);
  parent->setStyle<styles::MetaModeFilter<FileDrag>>(true);
  child->setStyle<styles::MetaModeMouseCursor>(MouseCursor::getSystemCursor(SystemMouseCursor::Crosshair));
  for (int type : {MouseEvent::Enter, MouseEvent::Leave, MouseEvent::Up}) log.mouse(*child, "child", type);
  log.mouse(*parent, "parent", MouseEvent::Up);
  log.mouse(root, "root", MouseEvent::Up);
  driver.move(15, 15);
  log.take();
  // Starting meta mode ends the normal hover: child gets a leave, and the cursor switches to
  // child's meta-mode crosshair.
  driver.ui().beginMetaMode(boost::make_shared<FileDrag>());
  EXPECT_EQ(log.take(), (std::vector<std::string>{"child:leave"}));
  EXPECT_EQ(driver.window().cursor, MouseCursor::getSystemCursor(SystemMouseCursor::Crosshair));
  log.payloads.clear();
  // The move and the release run inside one explicit batch.
  driver.ui().beginEventBatch();
  driver.move(16, 16);
  driver.release(0);
  driver.ui().endEventBatch();
  // The drop passes over the uninterested child to the interested parent.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"parent:up", "root:up"}));
  ASSERT_FALSE(log.payloads.empty());
  EXPECT_TRUE(log.payloads.front()->tester);
  // Ending meta mode restores the hover, so child gets enter again and the cursor returns to the
  // arrow; the next release goes through child, parent and root as a normal up.
  driver.ui().endMetaMode();
  EXPECT_EQ(log.take(), (std::vector<std::string>{"child:enter"}));
  EXPECT_EQ(driver.window().cursor, MouseCursor::getSystemCursor(SystemMouseCursor::Arrow));
  driver.release(0);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"child:up", "parent:up", "root:up"}));
}

}  // namespace
}  // namespace corvalynth::ui
