#include <gtest/gtest.h>

#include "desktop/window/ScreenGeometry.h"
#include "tests/support/HeadlessDriver.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::platform {
namespace {

// Two monitors side by side; the second one is a high-resolution one.
const std::vector<Monitor> kMonitors = {{{0, 0, 1600, 900}, {0, 25, 1600, 860}, 1},
                                        {{1600, -100, 3520, 980}, {1600, -100, 3520, 980}, 2}};

TEST(ScreenGeometry, KeepsAWindowInsideTheVisibleArea) {
  const gfx::Rect area = kMonitors[0].visible;
  EXPECT_EQ(screen_geometry::keptInside(gfx::Rect::MakeXYWH(1550, -10, 100, 50), area), (gfx::Point{1500, 25}));
  EXPECT_EQ(screen_geometry::keptInside(gfx::Rect::MakeXYWH(10, 40, 100, 50), area), (gfx::Point{10, 40}));
  // Wider than the area: the right edges line up.
  EXPECT_EQ(screen_geometry::keptInside(gfx::Rect::MakeXYWH(100, 40, 1700, 50), area), (gfx::Point{-100, 40}));
  // Centring prefers the top-left corner, where the title bar is.
  EXPECT_EQ(screen_geometry::keptInsideTopLeftFirst(gfx::Rect::MakeXYWH(-50, -10, 1700, 900), area),
            (gfx::Point{0, 25}));
  EXPECT_EQ(screen_geometry::keptInsideTopLeftFirst(gfx::Rect::MakeXYWH(1550, 850, 100, 50), area),
            (gfx::Point{1500, 810}));
}

TEST(ScreenGeometry, FindsScreensAndSizes) {
  EXPECT_EQ(screen_geometry::monitorContaining(kMonitors, {1700, -50}), &kMonitors[1]);
  EXPECT_EQ(screen_geometry::monitorContaining(kMonitors, {100, 950}), nullptr);
  // Mostly on the second monitor, centre outside both: the larger overlap wins.
  EXPECT_EQ(screen_geometry::monitorOfWindow(kMonitors, gfx::Rect::MakeXYWH(1500, 900, 400, 200)), &kMonitors[1]);
  EXPECT_EQ(screen_geometry::largestSize(kMonitors), (gfx::Size{1920, 1080}));
  EXPECT_EQ(screen_geometry::centered(gfx::Rect::MakeXYWH(5, 5, 200, 100), &kMonitors[0]), (gfx::Point{700, 400}));
  EXPECT_EQ(screen_geometry::centered(gfx::Rect::MakeXYWH(5, 5, 200, 100), nullptr), (gfx::Point{-100, -50}));
}

TEST(ScreenGeometry, AViewFitsTheWorkAreaWithinItsResizeBounds) {
  const gfx::Rect large = gfx::Rect::MakeXYWH(0, 0, 3000, 2000);
  const gfx::Rect small = gfx::Rect::MakeXYWH(0, 25, 800, 475);  // 1600 x 1000 pixels at scale 2, top panel
  struct Case {
    ViewSizeLimits limits;
    gfx::Rect area;
    gfx::Size decorations;
    ViewSizeLimits expected;
  };
  const Case cases[] = {
      // Room enough: the size only keeps within its bounds (the maximum wins).
      {{{100, 100}, {300, 200}, {800, 600}}, large, {0, 0}, {{300, 200}, {300, 200}, {800, 600}}},
      {{{1000, 400}, {300, 200}, {800, 600}}, large, {0, 0}, {{800, 400}, {300, 200}, {800, 600}}},
      {{{100, 100}, {900, 200}, {800, 600}}, large, {0, 0}, {{800, 200}, {900, 200}, {800, 600}}},
      // The installer's window on a small screen: size and minimum shrink.
      {{{1425, 675}, {1000, 400}, {1e6f, 1e6f}}, small, {0, 0}, {{800, 475}, {800, 400}, {1e6f, 1e6f}}},
      // Decorations take their part of the room.
      {{{1425, 675}, {1000, 400}, {1e6f, 1e6f}}, small, {10, 37}, {{790, 438}, {790, 400}, {1e6f, 1e6f}}},
      // A view that fits stays as it is.
      {{{640, 400}, {400, 300}, {1e6f, 1e6f}}, small, {0, 0}, {{640, 400}, {400, 300}, {1e6f, 1e6f}}},
      // No room at all: a point each way.
      {{{200, 100}, {50, 50}, {1e6f, 1e6f}}, gfx::Rect{}, {10, 10}, {{1, 1}, {1, 1}, {1e6f, 1e6f}}},
  };
  for (const Case& c : cases) {
    const ViewSizeLimits fitted = fittedToArea(c.limits, c.area, c.decorations);
    EXPECT_EQ(fitted.size, c.expected.size) << c.limits.size.width << " in " << c.area.width();
    EXPECT_EQ(fitted.minimum, c.expected.minimum) << c.limits.size.width << " in " << c.area.width();
    EXPECT_EQ(fitted.maximum, c.expected.maximum);
  }
}

TEST(ScreenGeometry, TheUncoveredStrips) {
  const UncoveredStrips grown = uncoveredStrips({400, 300}, {500, 350});
  EXPECT_EQ(grown.vertical, gfx::Rect::MakeLTRB(400, 0, 500, 350));
  EXPECT_EQ(grown.horizontal, gfx::Rect::MakeLTRB(0, 300, 500, 350));
  const UncoveredStrips shrunk = uncoveredStrips({400, 300}, {300, 350});
  EXPECT_EQ(shrunk.vertical, gfx::Rect::MakeLTRB(300, 0, 400, 350));
}

TEST(ScreenGeometry, TheWindowsPlacementOperations) {
  HeadlessDriver driver(100, 50);
  HeadlessWindow& window = driver.window();
  window.monitors = kMonitors;
  for (const gfx::Point p : {gfx::Point{10, 20}, gfx::Point{1700, -80}, gfx::Point{-30, 5}}) {
    window.setPosition(p);
    EXPECT_EQ(window.getPosition(), p);
  }
  EXPECT_EQ(window.uiToScreen({10, 5}), (gfx::Point{-20, 10}));
  // The anchor decides the screen: the window moves onto the second one.
  window.setPosition({1550, 850});
  EXPECT_TRUE(window.ensureOnScreen({60, 10}, true));
  EXPECT_EQ(window.getPosition(), (gfx::Point{1600, 850}));
  // An anchor outside every screen keeps the window's own screen.
  window.setPosition({1500, 850});
  EXPECT_TRUE(window.ensureOnScreen({-5000, 0}, true));
  EXPECT_EQ(window.getPosition(), (gfx::Point{1500, 810}));
  EXPECT_TRUE(window.center());
  EXPECT_EQ(window.getPosition(), (gfx::Point{750, 425}));
  EXPECT_EQ(window.getMaxScreenSize(), (gfx::Size{1920, 1080}));
}

TEST(ScreenGeometry, TheBackingScaleFollowsTheScreenAndTheHighResolutionSwitch) {
  HeadlessDriver driver(100, 50);
  HeadlessWindow& window = driver.window();
  window.monitors = kMonitors;
  window.setPosition({1700, 0});
  window.backingScaleChanged();
  EXPECT_EQ(window.getBackingScale(), 2);
  EXPECT_EQ(driver.ui().getBackingScale(), 2);
  window.setHighResolution(false);
  EXPECT_EQ(window.getBackingScale(), 1);
  EXPECT_EQ(driver.ui().getBackingScale(), 1);  // rescaled at once
  EXPECT_EQ(driver.ui().getSurfaceSize(), (gfx::ISize{100, 50}));
}

}  // namespace
}  // namespace corvalynth::platform
