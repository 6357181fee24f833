/*
 * Tests PopupHost in two forms. The overlay form covers the owner's root with a dimmed layer that
 * fades in and out. The window form opens a headless window of its own. OverlaySetup places a
 * focused button under the whole window and a dialog to show, so any input that leaks through the
 * overlay shows up in the button's counters. PopupWindowTest swaps in a window maker that records
 * each window it makes, puts the previous maker back in teardown, and records the modal-mode
 * events the owner's root receives.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <vector>

#include "desktop/headless/HeadlessWindow.h"
#include "gfx/Color.h"
#include "tests/support/HeadlessDriver.h"
#include "tests/support/MainLoop.h"
#include "tests/support/ScopedGlobal.h"
#include "ui/core/UI.h"
#include "ui/widgets/PopupHost.h"

namespace corvalynth::ui {
namespace {

// The key values this driver delivers for Enter and Tab.
constexpr int kEnter = 13;
constexpr int kTab = 9;

// A focusable component that counts the presses and Enter keys it gets, as
// a button would.
class CountingButton : public UIComponent {
 public:
  CountingButton() {
    setFocusable(true);
    // Handlers are tied to self() and mark their events handled, so a press or Enter taken here
    // goes no further.
    getMouseEventSlot(MouseEvent::Down, 0).connect(self(), [this](MouseEvent& event) {
      ++presses;
      event.markHandled();
    });
    getKeyEventSlot(KeyEvent::KeyDown, 0).connect(self(), [this](KeyEvent& event) {
      // Any key other than Enter is left unhandled, so it travels on.
      if (event.getKey() != kEnter) return;
      ++enters;
      event.markHandled();
    });
  }
  int presses = 0;
  int enters = 0;
};

boost::shared_ptr<CountingButton> buttonAt(UIComponent& parent, float x, float y, float w, float h) {
  auto button = boost::make_shared<CountingButton>();
  button->setFixedSize(w, h);
  button->anchorTopLeft(x, y);
  parent.addChild(button);
  return button;
}

// A window with a focused button below, and a dialog (100 x 60 at 50, 20)
// holding an OK button, ready to be shown in an overlay.
struct OverlaySetup {
  OverlaySetup() : driver(200, 100) {
    driver.root().setBackgroundColor(0xFFFFFFFF);
    // Fills the 200x100 window and takes focus, so every input not taken by the overlay lands
    // here.
    below = buttonAt(driver.root(), 0, 0, 200, 100);
    below->focus();
    dialog = boost::make_shared<UIComponent>();
    dialog->setFixedSize(100, 60);
    dialog->anchorTopLeft(50, 20);
    dialog->setBackgroundColor(0xFFFFFFFF);
    ok = buttonAt(*dialog, 10, 10, 30, 20);
    driver.step();
  }
  boost::shared_ptr<PopupHost> show(int flags) {
    // The overlay dims with half-opaque black. step(0) runs an update without advancing time, so
    // the fade has not begun.
    host = PopupHost::createOverlay(driver.sharedUI()->getRoot(), dialog, flags, 0x80000000);
    driver.step(0);
    return host;
  }

  platform::HeadlessDriver driver;
  boost::shared_ptr<CountingButton> below;
  boost::shared_ptr<UIComponent> dialog;
  boost::shared_ptr<CountingButton> ok;
  boost::shared_ptr<PopupHost> host;
};

TEST(PopupOverlay, AModalOverlayKeepsEveryInputFromWhatLiesBelow) {
  OverlaySetup s;
  s.show(0);
  EXPECT_EQ(s.host->getLayerPaint().getAlpha(), 0u);  // fading in
  s.driver.step(50);
  // After 50 ms the fade-in is over and the layer paint is dropped.
  EXPECT_FALSE(s.host->hasLayerPaint());

  // The keyboard: Enter no longer reaches the focused button below.
  EXPECT_NE(s.driver.ui().getFocused(), s.below);
  s.driver.key(kEnter);
  EXPECT_EQ(s.below->enters, 0);
  // Tab stays inside the overlay.
  s.driver.key(kTab);
  EXPECT_EQ(s.driver.ui().getFocused(), s.ok);
  s.driver.key(kTab);
  // A second Tab still keeps focus inside the overlay and does not return it to the button below.
  EXPECT_NE(s.driver.ui().getFocused(), s.below);

  // The pointer: the dimmed area takes presses and stays open.
  for (const int button : {0, 1}) s.driver.click(10, 10, button);
  s.driver.key(kEnter);
  EXPECT_EQ(s.below->presses, 0);
  EXPECT_EQ(s.below->enters, 0);
  EXPECT_FALSE(s.host->isClosed());
  // The dialog's origin (50, 20) plus ok's offset (10, 10) puts ok from (60, 30) to (90, 50), so
  // (65, 35) hits it.
  s.driver.click(65, 35);
  EXPECT_EQ(s.ok->presses, 1);
}

TEST(PopupOverlay, TakingTheContentOutClosesAndFadesTheBackgroundOut) {
  OverlaySetup s;
  s.show(0);
  s.driver.step(50);
  s.dialog->removeFromParent();
  // Removing the content closes the host at once.
  EXPECT_TRUE(s.host->isClosed());
  s.driver.step(0);
  // The closed host stays in the root while it fades out.
  EXPECT_EQ(s.host->getParent(), s.driver.sharedUI()->getRoot());
  s.driver.step(25);
  // Halfway through the 50 ms fade-out, alpha is 127.
  EXPECT_EQ(s.host->getLayerPaint().getAlpha(), 127u);
  // The fading host lets presses through.
  s.driver.click(10, 10);
  EXPECT_EQ(s.below->presses, 1);
  s.driver.step(30);
  // Once the fade ends, the host removes itself from the root.
  EXPECT_FALSE(s.host->getParent());
  s.host->close();  // a second close does nothing
  EXPECT_FALSE(s.host->getParent());
}

TEST(PopupOverlay, OutsidePressesCloseOnlyForTheLeftAndRightButton) {
  struct Case {
    float x;
    int button;
    bool closes;
  };
  // x 10 lies outside the dialog (50 to 150) and x 120 inside it. Only the left and right buttons
  // (0 and 1) close the host, and only on outside presses.
  for (const Case c : {Case{10, 0, true}, Case{10, 1, true}, Case{10, 2, false}, Case{120, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.x << " button " << c.button);
    OverlaySetup s;
    s.show(PopupHost::CloseOnOutsidePress);
    s.driver.click(c.x, 50, c.button);
    EXPECT_EQ(s.host->isClosed(), c.closes);
    // Even a press that closes the host never reaches the button below.
    EXPECT_EQ(s.below->presses, 0);
  }
}

TEST(PopupOverlay, ANonModalOverlayLetsPressesThroughAndStillPaints) {
  OverlaySetup s;
  s.show(PopupHost::NonModal);
  s.driver.step(50);
  // A non-modal overlay leaves focus where it was.
  EXPECT_EQ(s.driver.ui().getFocused(), s.below);
  s.driver.click(10, 10);
  EXPECT_EQ(s.below->presses, 1);
  s.driver.click(65, 35);
  EXPECT_EQ(s.ok->presses, 1);
  // White below half-opaque black.
  EXPECT_NEAR(static_cast<int>(gfx::ColorGetR(s.driver.pixel(10, 90))), 127, 2);
}

// Three triggers, each in a fresh setup: the window losing focus with CloseOnFocusLoss set, the
// window's closed signal, and closing the window.
TEST(PopupOverlay, ClosesWithTheFocusOrTheWindow) {
  {
    OverlaySetup s;
    s.show(PopupHost::CloseOnFocusLoss);
    s.driver.ui().windowFocusLost();
    EXPECT_TRUE(s.host->isClosed());
  }
  {
    OverlaySetup s;
    s.show(0);
    s.driver.window().closed.emit(s.driver.window());
    EXPECT_TRUE(s.host->isClosed());
  }
  {
    OverlaySetup s;
    s.show(0);
    s.driver.window().close();
    EXPECT_TRUE(s.host->isClosed());
  }
}

TEST(PopupOverlay, ShowAndCloseImmediatelySkipTheFades) {
  OverlaySetup s;
  s.show(PopupHost::ShowImmediately | PopupHost::CloseImmediately);
  // With ShowImmediately there is no fade layer at any point, and with CloseImmediately close()
  // removes both the host and the dialog right away.
  EXPECT_FALSE(s.host->hasLayerPaint());
  s.host->close();
  EXPECT_FALSE(s.host->getParent());
  EXPECT_FALSE(s.dialog->getParent());
}

// The own-window form on headless windows.
class PopupWindowTest : public ::testing::Test {
 protected:
  // restoreMaker is constructed first, so it captures the maker in place before this fixture
  // replaces it and puts it back in teardown.
  PopupWindowTest()
      : restoreMaker(test::ScopedRestore([saved = PopupHost::getWindowMaker()] { PopupHost::setWindowMaker(saved); })),
        driver(400, 300) {
    // Each popup window is a headless one, kept in windows in the order it was made.
    PopupHost::setWindowMaker([this] {
      auto made = boost::make_shared<platform::HeadlessWindow>();
      windows.push_back(made);
      return made;
    });
    content = boost::make_shared<UIComponent>();
    content->setFixedSize(120, 80);
    driver.root().getEventSlot<ModalModeEvent>().connect(owner, [this](ModalModeEvent& event) {
      modalEvents.push_back(event.modal);
    });
  }

  // Opens the content borderless at (30, 40) of the owner, with the given window flags and zoom
  // limit.
  boost::shared_ptr<PopupHost> open(int windowFlags = platform::UIWindow::NoFlags, bool limitZoom = false) {
    return boost::make_shared<PopupHost>(content, driver.sharedUI(), gfx::Point{30, 40}, platform::UIWindow::Borderless,
                                         static_cast<platform::UIWindow::WindowFlags>(windowFlags), limitZoom);
  }

  test::ScopedRestore restoreMaker;
  platform::HeadlessDriver driver;
  boost::shared_ptr<UIComponent> content;
  std::vector<boost::shared_ptr<platform::HeadlessWindow>> windows;
  std::vector<bool> modalEvents;
  boost::shared_ptr<int> owner = boost::make_shared<int>(0);
};

TEST_F(PopupWindowTest, OpensAWindowOfItsOwnAtAPointOfTheOwner) {
  driver.window().setPosition({200, 100});
  auto host = open();
  ASSERT_EQ(windows.size(), 1u);
  const auto& window = *windows[0];
  EXPECT_TRUE(window.isCreated());
  EXPECT_EQ(window.type, platform::UIWindow::Borderless);
  EXPECT_EQ(window.flags, platform::UIWindow::NonActivating);
  // The owner window at (200, 100) plus the point (30, 40) gives (230, 140).
  EXPECT_EQ(window.getPosition(), (gfx::Point{230, 140}));
  EXPECT_EQ(window.activations, 1);
  const auto popupUI = window.getUI();
  ASSERT_EQ(popupUI, host->getPopupUI());
  EXPECT_EQ(content->getParent(), popupUI->getRoot());
  EXPECT_EQ(popupUI->getRoot()->getSize(), (gfx::Size{120, 80}));
  // The content's styles point back to the host that owns it.
  EXPECT_EQ(content->getStyles().valueOf<styles::OwningPopupHost>().lock(), host);
}

TEST_F(PopupWindowTest, StaysOnScreenTakesTheOwnersZoomAndMayNotActivate) {
  driver.window().setPosition({1550, 100});
  driver.ui().setZoom(2);
  auto plain = open();
  auto limited = open(platform::UIWindow::NonActivating, true);
  EXPECT_EQ(plain->getPopupUI()->getZoom(), 2);
  // With limitZoom set, the owner's zoom of 2 is capped at 1.5.
  EXPECT_EQ(limited->getPopupUI()->getZoom(), 1.5f);
  // 1550 + 2 x 30 would leave the screen: moved back inside its right edge.
  EXPECT_LE(windows[0]->getPosition().x + 120 * 2, 1600);
  // The window opened NonActivating is never activated.
  EXPECT_EQ(windows[1]->activations, 0);
}

TEST_F(PopupWindowTest, AModalHostAnnouncesItselfWhileInTheOwnersTree) {
  auto host = open();
  driver.root().addChild(host);
  host->removeFromParent();
  // A modal host sends true when it joins the owner's tree and false when it leaves.
  EXPECT_EQ(modalEvents, (std::vector<bool>{true, false}));

  auto quiet = open();
  quiet->setCloseFlags(PopupHost::NonModal);
  driver.root().addChild(quiet);
  // A NonModal host is collapsed in the owner's tree and sends no modal event, so the count stays
  // at 2.
  EXPECT_EQ(quiet->getVisibility(), Collapsed);
  EXPECT_EQ(modalEvents.size(), 2u);
}

TEST_F(PopupWindowTest, ClosesFromItsOwnWindowOnTheNextLoopTurn) {
  auto host = open();
  host->setCloseFlags(PopupHost::CloseOnOutsidePress);
  driver.root().addChild(host);
  windows[0]->getUI()->windowFocusLost();
  // A close caused by the popup window's own focus loss waits for the main loop to turn. The
  // window and the content's parent are gone only after that turn.
  EXPECT_FALSE(host->isClosed());
  EXPECT_TRUE(test::pumpMainLoopUntil([&] { return host->isClosed(); }));
  EXPECT_FALSE(windows[0]->isCreated());
  EXPECT_FALSE(content->getParent());

  // Taking the content out is deferred the same way.
  auto second = open();
  content->removeFromParent();
  // Removing the content is deferred the same way: the host closes only once the main loop turns.
  EXPECT_FALSE(second->isClosed());
  EXPECT_TRUE(test::pumpMainLoopUntil([&] { return second->isClosed(); }));
  EXPECT_FALSE(windows[1]->isCreated());
}

TEST_F(PopupWindowTest, AskingToCloseTheWindowClosesAtOnce) {
  auto host = open();
  windows[0]->closeRequested.emit(*windows[0]);
  // A close request from the window closes the host at once, with no loop turn needed.
  EXPECT_TRUE(host->isClosed());
  EXPECT_FALSE(windows[0]->isCreated());
}

TEST_F(PopupWindowTest, WithoutAnOwnerWindowThePopupIsClosedFromTheStart) {
  // A UI with no window gives the popup no owner window, so the host starts out closed and the
  // maker is never called.
  const auto detached = boost::shared_ptr<UI>(new UI);
  auto host = boost::make_shared<PopupHost>(content, detached, gfx::Point{0, 0}, platform::UIWindow::Borderless,
                                            platform::UIWindow::NoFlags, false);
  EXPECT_TRUE(host->isClosed());
  EXPECT_TRUE(windows.empty());
  EXPECT_FALSE(host->getWindow());
}

}  // namespace
}  // namespace corvalynth::ui
