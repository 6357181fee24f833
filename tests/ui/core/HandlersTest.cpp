/*
 * Drives DragHandler, ClickHandler and HoverHandler through a headless driver, with a 50 by 50
 * target at (10, 10) in a 200 by 100 root. The fixture's record helper turns a signal into strings
 * of its name and event type, so a test compares the whole sequence of events at once. Events come
 * from the driver's move, press, release and doubleClick. The hover test instead emits straight on
 * the component's slot.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/HeadlessDriver.h"
#include "tests/ui/core/ComponentFixtures.h"
#include "ui/core/ClickHandler.h"
#include "ui/core/HoverHandler.h"

namespace corvalynth::ui {
namespace {

class HandlerTest : public ::testing::Test {
 protected:
  HandlerTest() {
    target->setFixedSize(50, 50);
    target->anchorTopLeft(10, 10);
    driver.root().addChild(target);
    // One step lays the tree out, so the target has its size and place before any pointer event.
    driver.step();
  }
  template <typename Slot>
  void record(Slot& slot, const std::string& name) {
    // std::to_string prints the event type as a number, which is the form the expected strings
    // below use.
    slot.connect(owner, [this, name](auto&, MouseEvent& e) { events.push_back(name + " " + std::to_string(e.type)); });
  }

  platform::HeadlessDriver driver{200, 100};
  boost::shared_ptr<UIComponent> target = boost::make_shared<UIComponent>();
  std::vector<std::string> events;
  boost::shared_ptr<int> owner = boost::make_shared<int>(0);
};

TEST_F(HandlerTest, ADragStartsStrictlyBeyondTheThresholdBeforeItsFirstDraggedEvent) {
  DragHandler handler;
  handler.attach(target);
  record(handler.dragStarted, "started");
  record(handler.dragged, "dragged");
  driver.move(20, 20);
  driver.press();
  EXPECT_EQ(driver.ui().getCaptured(), target);
  // At exactly 3 the drag has not started, yet the move is still reported as dragged; the move
  // just past 3 emits started and then dragged, as the expected list shows.
  driver.move(23, 20);  // exactly 3.0
  driver.move(20, 23.0001f);
  driver.move(100, 90);  // outside the component: still captured
  EXPECT_EQ(events, (std::vector<std::string>{"dragged 0", "started 0", "dragged 0", "dragged 0"}));
  // released is recorded only now, so the list below holds just the release.
  record(handler.released, "released");
  events.clear();
  driver.release();
  // The capture release's capture-lost does not end the press a second time.
  EXPECT_EQ(events, (std::vector<std::string>{"released 2"}));
  EXPECT_FALSE(driver.ui().getCaptured());
  EXPECT_FALSE(handler.isButtonDown());
}

TEST_F(HandlerTest, OnlyAcceptedFreshPressesOnTheComponentItselfStartAPress) {
  DragHandler handler;
  handler.attach(target);
  auto child = boost::make_shared<UIComponent>();
  child->setFixedSize(10, 10);
  target->addChild(child);
  driver.step();
  record(handler.pressed, "pressed");
  driver.move(15, 15);  // over the child
  driver.press();
  driver.release();
  driver.move(40, 40);
  driver.press(1);  // right button
  driver.release(1);
  // A press another handler of the component already took.
  target->getMouseEventSlot(MouseEvent::Down, 0).connect(owner, [](MouseEvent& e) { e.markHandled(); });
  handler.attach(target);
  driver.press();
  // None of the three presses (on the child, with the right button, already handled) emits
  // pressed.
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(handler.isButtonDown());
}

TEST_F(HandlerTest, LosingTheCaptureOrDetachingEndsThePressOnce) {
  DragHandler handler;
  handler.attach(target);
  std::vector<MouseEvent> releases;
  handler.released.connect(owner, [&](DragHandler&, MouseEvent& e) { releases.push_back(e); });
  driver.move(20, 20);
  driver.press();
  driver.ui().setMouseCapture(driver.ui().getRoot(), false);  // someone else takes it
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].type, MouseEvent::CaptureLost);
  EXPECT_FALSE(handler.isButtonDown());
  // Clears the capture the root took, so the next press can capture the target again.
  driver.ui().releaseMouseCapture();

  driver.press();
  // Detaching mid-press emits released once more with a made-up event: pointer kind 2, no button
  // and position (0, 0), as checked below.
  handler.detach();
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[1].pointerKind, 2);
  EXPECT_EQ(releases[1].button, MouseEvent::kNoButton);
  EXPECT_EQ(releases[1].position, (gfx::Point{0, 0}));
  EXPECT_FALSE(driver.ui().getCaptured());
  driver.press();  // detached: nothing
  EXPECT_EQ(releases.size(), 2u);
}

TEST_F(HandlerTest, AClickNeedsPressAndReleaseOverTheComponent) {
  ClickHandler handler;
  handler.attach(target);
  int clicks = 0, pressedChanges = 0;
  handler.clicked.connect(owner, [&](UIComponent&, MouseEvent&) { ++clicks; });
  handler.pressedChanged.connect(owner, [&](UIComponent&, MouseEvent&) { ++pressedChanges; });
  struct Path {
    std::vector<gfx::Point> moves;  // between press and release
    int button;
    int clicks;
  };
  // Three paths: leave and release outside (no click), leave and come back before release (one
  // click), and the right button with no moves (no click and no pressed change).
  for (const Path& path : {Path{{{100, 90}}, 0, 0}, Path{{{100, 90}, {30, 30}}, 0, 1}, Path{{}, 1, 0}}) {
    clicks = pressedChanges = 0;
    driver.move(20, 20);
    driver.press(path.button);
    for (const gfx::Point p : path.moves) driver.move(p.x, p.y);
    driver.release(path.button);
    EXPECT_EQ(clicks, path.clicks) << path.moves.size();
    // A left press sets and then clears the pressed state, which is two changes; the right button
    // changes nothing.
    EXPECT_EQ(pressedChanges, path.button == 0 ? 2 : 0);
    EXPECT_FALSE(handler.isPressed());
  }
}

TEST_F(HandlerTest, ADoubleClickIsTwoClicksUnlessSomeoneTakesDoubleClicks) {
  ClickHandler handler;
  handler.attach(target);
  int clicks = 0, doubles = 0;
  handler.clicked.connect(owner, [&](UIComponent&, MouseEvent&) { ++clicks; });
  driver.move(20, 20);
  driver.press();
  driver.release();
  // Without a doubleClicked subscriber the double click counts as one more click, making two with
  // the plain click before it.
  driver.doubleClick();
  EXPECT_EQ(clicks, 2);

  clicks = 0;
  const auto subscriber = boost::make_shared<int>(0);
  handler.doubleClicked.connect(subscriber, [&](UIComponent&, MouseEvent&) { ++doubles; });
  driver.press();
  driver.release();
  // doubleClick returns true once a subscriber exists, and no extra click is counted for it.
  EXPECT_TRUE(driver.doubleClick());
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(doubles, 1);
}

TEST_F(HandlerTest, DetachingAClickHandlerDuringAPressFiresNoClick) {
  ClickHandler handler;
  handler.attach(target);
  int clicks = 0, pressedChanges = 0;
  handler.clicked.connect(owner, [&](UIComponent&, MouseEvent&) { ++clicks; });
  handler.pressedChanged.connect(owner, [&](UIComponent&, MouseEvent&) { ++pressedChanges; });
  driver.move(20, 20);
  driver.press();
  // Detaching while pressed clears the pressed state, which is the second change, so the later
  // release finds no press to turn into a click.
  handler.detach();
  driver.release();
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(pressedChanges, 2);
  EXPECT_FALSE(handler.isPressed());
}

TEST_F(HandlerTest, AHoverHandlerFiresOncePerChangeAndResetsSilently) {
  HoverHandler handler;
  handler.attach(target);
  int changes = 0;
  handler.hoverChanged.connect(owner, [&](UIComponent&, MouseEvent&) { ++changes; });
  MouseEvent enter(MouseEvent::Enter, 0, MouseEvent::kNoButton, {}, {}, ModifierKeys(), &emptyMetaModePayload());
  enter.target = target;
  // The same Enter is emitted twice; the second leaves the hover state unchanged, so hoverChanged
  // fires once.
  target->getMouseEventSlot(MouseEvent::Enter, 0).emit(enter);
  target->getMouseEventSlot(MouseEvent::Enter, 0).emit(enter);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(handler.isHovered());
  // Detaching clears the hover state without emitting hoverChanged.
  handler.detach();
  EXPECT_FALSE(handler.isHovered());
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace corvalynth::ui
