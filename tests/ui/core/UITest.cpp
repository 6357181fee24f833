/*
 * Checks UI-wide behavior: size reports in device pixels, outward rounding of invalidated areas,
 * zoom that keeps the mouse on its pixel, recovery after an update pass throws, the order of focus
 * events, and debug checks for calls made off the main thread.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/core/ComponentFixtures.h"

namespace corvalynth::ui {
namespace {

using test::addTo;
using test::makeUI;

// A first report of 200x200 at scale 2 means the root is 100x100 logical; reading the surface size
// afterwards does not report again.
TEST(UI, TheFirstSizeCheckReportsTheRootInDevicePixels) {
  auto ui = makeUI();
  int reports = 0;
  gfx::Size reported;
  const auto owner = boost::make_shared<int>(0);
  ui->sizeChanged.connect(owner, [&](const gfx::Size& size) {
    ++reports;
    reported = size;
  });
  ui->setBackingScale(2);
  ui->update();
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(reported, (gfx::Size{200, 200}));
  ui->getSurfaceSize();
  EXPECT_EQ(reports, 1);

  ui->getRoot()->setFixedSize(50.25f, 10);
  ui->update();
  // 50.25 at scale 2 is 100.5 pixels, and the integer surface rounds up to 101.
  EXPECT_EQ(ui->getPixelSize(), (gfx::Size{100.5f, 20}));
  EXPECT_EQ(ui->getSurfaceSize(), (gfx::ISize{101, 20}));
}

TEST(UI, InvalidationRoundsOutwardsToDevicePixels) {
  auto ui = makeUI();
  ui->setBackingScale(2);
  ui->update();
  gfx::Region published;
  const auto owner = boost::make_shared<int>(0);
  ui->repaintNeeded.connect(owner, [&](const gfx::Region& region) { published = region; });
  // At scale 2 the rect becomes 1..20.4, which rounds outward to 1..21; update publishes it
  // through repaintNeeded and then empties the dirty region.
  ui->invalidate(gfx::Rect::MakeLTRB(0.5f, 0.5f, 10.2f, 10.2f));
  ui->update();
  EXPECT_EQ(published, gfx::Region(gfx::IRect::MakeLTRB(1, 1, 21, 21)));
  EXPECT_TRUE(ui->getDirtyRegion().isEmpty());
}

TEST(UI, ZoomKeepsTheMouseOnItsDevicePixelAndIgnoresNoise) {
  auto ui = makeUI();
  int scaleChanges = 0;
  const auto owner = boost::make_shared<int>(0);
  ui->scaleChanged.connect(owner, [&](UI&) { ++scaleChanges; });
  ui->mousePosition = {10, 20};
  // In float arithmetic 1 + 1e-11f evaluates to exactly 1.0f, so this requests the current zoom
  // and reports nothing.
  ui->setZoom(1 + 1e-11f);
  EXPECT_EQ(scaleChanges, 0);
  ui->setZoom(2);
  EXPECT_EQ(scaleChanges, 1);
  // Zooming to 2 halves the logical mouse position, (10, 20) becoming (5, 10), so it stays on the
  // same device pixel.
  EXPECT_EQ(ui->mousePosition, (gfx::Point{5, 10}));
  EXPECT_FLOAT_EQ(addTo(*ui->getRoot())->getPixelScale(), 2);
}

TEST(UI, AnUpdatePassLeftByAnExceptionDoesNotBlockTheNextOne) {
  auto ui = makeUI();
  auto component = addTo<test::CountingComponent>(*ui->getRoot());
  ui->update();
  const auto owner = boost::make_shared<int>(0);
  bool fail = true;
  // The watch handler throws during the first update; the second update, with the handler no
  // longer failing, must still run and clear pending changes.
  component->watch(&component->backgroundColor).then(owner, [&] {
    if (fail) throw std::runtime_error("handler failed");
  });
  component->markChanged(&component->backgroundColor);
  EXPECT_THROW(ui->update(), std::runtime_error);
  fail = false;
  component->markChanged(&component->backgroundColor);
  ui->update();
  EXPECT_FALSE(component->hasPendingChanges());
}

TEST(UI, FocusMovesWithLostBeforeGained) {
  auto ui = makeUI();
  auto first = addTo(*ui->getRoot());
  auto second = addTo(*ui->getRoot());
  std::vector<std::string> order;
  const auto owner = boost::make_shared<int>(0);
  first->getFocusEventSlot(FocusEvent::Lost, 0).connect(owner, [&](FocusEvent&) { order.push_back("first lost"); });
  second->getFocusEventSlot(FocusEvent::Gained, 0).connect(owner, [&](FocusEvent&) { order.push_back("second gained"); });
  first->focus();
  second->focus();
  EXPECT_EQ(order, (std::vector<std::string>{"first lost", "second gained"}));
  // Taking the focused component out of the UI leaves nothing focused, and focusing a detached
  // component does not change that.
  second->removeFromParent();  // leaving the UI drops the focus
  EXPECT_FALSE(ui->getFocused());
  auto detached = boost::make_shared<UIComponent>();
  detached->focus();
  EXPECT_FALSE(ui->getFocused());
}

#ifndef NDEBUG
TEST(UIDeathTest, DebugBuildsStopAnUpdatePassOrAnEventOffTheMainThread) {
  // The threadsafe style re-runs the test binary for each death check, which the threads spawned
  // below need.
  testing::GTEST_FLAG(death_test_style) = "threadsafe";
  auto ui = makeUI();
  EXPECT_DEATH(std::thread([&] { ui->update(); }).join(), "Called off the main thread: update");
  EXPECT_DEATH(std::thread([&] { ui->mouseDown(0); }).join(), "Called off the main thread: mouseDown");
}
#endif

}  // namespace
}  // namespace corvalynth::ui
