/*
 * Tests the base UIWindow defaults, close requests, the headless window's create and close
 * lifecycle, clamping to the screen, scripted file dialogs, animation frames and bitmap cursors.
 * HeadlessWindow and HeadlessDriver provide windows with no desktop behind them. Monitors, backing
 * scale, dialog answers and the clock are fields or driver steps that the tests set directly.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cfloat>

#include "gfx/Bitmap.h"
#include "tests/support/HeadlessDriver.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::platform {
namespace {

// A window that only counts its closes.
class CountingWindow : public UIWindow {
 public:
  // Counts calls instead of closing, so the tests can see whether the base class called close().
  void close() override { ++closes; }
  int closes = 0;
};

TEST(UIWindow, TheBaseAnswersAsAWindowThatIsNotCreated) {
  auto window = boost::make_shared<UIWindow>();
  float x = 3, y = 4;
  EXPECT_FALSE(window->setTitle(L"t"));
  EXPECT_FALSE(window->warpMouse(x, y));
  EXPECT_FALSE(window->isCreated());
  // A window that has not been created reports an unbounded maximum size of FLT_MAX by FLT_MAX.
  EXPECT_EQ(window->getMaxScreenSize(), (gfx::Size{FLT_MAX, FLT_MAX}));
  EXPECT_EQ(window->getBackingScale(), 1.0f);
  EXPECT_FALSE(window->getUI());
  // doFileDrag reports through a returned error object, whose Message value names the operation.
  const auto error = window->doFileDrag({"/tmp/a"});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->value(L"Message"), L"doFileDrag not implemented");
}

TEST(UIWindow, ACloseRequestClosesOnlyWhileTheWindowClosesOnRequest) {
  auto window = boost::make_shared<CountingWindow>();
  int heard = 0;
  const auto owner = boost::make_shared<int>(0);
  window->closeRequested.connect(owner, [&](UIWindow&) { ++heard; });
  // Close-on-request is still at its default here, so this emit closes the window. After
  // setCloseOnRequest(false), the second emit only reaches subscribers. That gives 1 close and 2
  // heard.
  window->closeRequested.emit(*window);
  window->setCloseOnRequest(false);
  window->closeRequested.emit(*window);
  EXPECT_EQ(window->closes, 1);
  EXPECT_EQ(heard, 2);
}

TEST(HeadlessWindow, CreateBindsTheUIAndCloseUnbindsIt) {
  boost::shared_ptr<ui::UI> ui(new ui::UI);
  auto window = boost::make_shared<HeadlessWindow>();
  // The first monitor's backingScale is set before create. The UI then reports 2, and the surface
  // comes out 200 by 200 pixels.
  window->monitors.front().backingScale = 2;
  window->create(UIWindow::Normal, UIWindow::Resizable, nullptr, ui);
  EXPECT_TRUE(window->isCreated());
  EXPECT_EQ(ui->getWindow(), window);
  EXPECT_EQ(ui->getBackingScale(), 2);
  EXPECT_EQ(window->surface()->dimensions(), (gfx::ISize{200, 200}));
  EXPECT_TRUE(window->setTitle(L"Corvalynth Installer"));
  EXPECT_TRUE(window->center());
  EXPECT_EQ(window->getPosition(), (gfx::Point{750, 400}));  // centred on the screen's frame
  window->close();
  // A second close on a window that is already closed leaves it closed and the UI unbound.
  window->close();
  EXPECT_FALSE(window->isCreated());
  EXPECT_FALSE(ui->getWindow());
}

TEST(HeadlessWindow, DestroyingACreatedWindowClosesItAndTellsSubscribers) {
  boost::shared_ptr<ui::UI> ui(new ui::UI);
  int closedCount = 0;
  const auto owner = boost::make_shared<int>(0);
  {
    auto window = boost::make_shared<HeadlessWindow>();
    window->closed.connect(owner, [&](UIWindow&) { ++closedCount; });
    window->create(UIWindow::Borderless, UIWindow::NoFlags, nullptr, ui);
  }
  // Dropping the last reference to a created window closes it. Closing emits closed exactly once
  // and unbinds the UI.
  EXPECT_EQ(closedCount, 1);
  EXPECT_FALSE(ui->getWindow());
}

TEST(HeadlessWindow, KeepsTheWindowInsideTheVisibleAreaAndAnswersDialogsFromTheScript) {
  HeadlessDriver driver(100, 50);
  HeadlessWindow& window = driver.window();
  // The driver's window is 100 points wide. x=1580 is pulled back to 1500 so the window ends at
  // 1600, and y=-40 is moved down to 25.
  window.setPosition({1580, -40});
  EXPECT_TRUE(window.ensureOnScreen({0, 0}, false));
  EXPECT_EQ(window.getPosition(), (gfx::Point{1500, 25}));
  window.dialogAnswers.push_back(L"/tmp/chosen.txt");
  EXPECT_EQ(window.openFileDialog(L"", L"txt", L"Open"), L"/tmp/chosen.txt");
  // The only scripted answer went to the open dialog, so the save dialog returns an empty string.
  // Both dialogs are still recorded in fileDialogs.
  EXPECT_EQ(window.saveFileDialog(L"report.txt", L"", L"txt", L"Save"), L"");
  ASSERT_EQ(window.fileDialogs.size(), 2u);
  EXPECT_EQ(window.fileDialogs[1].proposedName, L"report.txt");
}

TEST(HeadlessWindow, AnimationFramesAreServedOnlyWhenAsked) {
  HeadlessDriver driver(40, 40);
  // Requests a new frame from each of its first two frames, so once started it gets three frames.
  struct Ticking : ui::UIComponent {
    void animationFrame() override {
      ++frames;
      if (frames < 3) requestAnimationFrame();
    }
    int frames = 0;
  };
  auto ticking = boost::make_shared<Ticking>();
  driver.root().addChild(ticking);
  // step(0) settles the first pass before any frame is requested. The five 16 ms steps that follow
  // then serve exactly the three frames requested.
  driver.step(0);
  ticking->requestAnimationFrame();
  for (int i = 0; i < 5; ++i) driver.step(16);
  EXPECT_EQ(ticking->frames, 3);
  // Five steps of 16 ms put the clock at 80, and the frame interval is one step expressed in
  // seconds.
  EXPECT_EQ(driver.window().now(), 80);
  EXPECT_FLOAT_EQ(driver.ui().frameInterval, 0.016f);
}

TEST(MouseCursor, ABitmapCursorIsItsOwnRecordAndReleasesTheBackEndsObjectWithItsLastCopy) {
  gfx::Bitmap blank;
  ASSERT_TRUE(blank.tryAllocPixels(8, 8));
  blank.eraseColor(0);
  bool released = false;
  {
    // Each loadFromBitmap call makes its own record. Two loads of the same bitmap therefore
    // compare unequal, while a copy shares the first load's record.
    const auto first = ui::MouseCursor::loadFromBitmap(blank, {0, 0});
    const auto copy = first;
    EXPECT_FALSE(first != copy);
    EXPECT_TRUE(first != ui::MouseCursor::loadFromBitmap(blank, {0, 0}));
    EXPECT_EQ(first.getPlatformCursor()->image->width(), 8);
    // What a back end does the first time it shows the cursor.
    first.getPlatformCursor()->native = boost::shared_ptr<void>(static_cast<void*>(&released),
                                                                [](void* flag) { *static_cast<bool*>(flag) = true; });
  }
  // The deleter runs only after both first and copy are gone. So the native object held by the
  // record lives as long as the last copy of the cursor.
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace corvalynth::platform
