/*
 * Tests how a static bitmap sizes itself and where it paints its image in each scale mode, on a
 * 120 by 60 headless window. solidImage builds an image of a single colour. BitmapOnWindow adds a
 * bitmap in the given mode, with or without a 64 by 32 red image, and steps once. painted()
 * reports whether a window pixel has any alpha, so checks at half-pixel positions show where the
 * image's edges fall.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "gfx/Bitmap.h"
#include "gfx/Image.h"
#include "tests/support/HeadlessDriver.h"
#include "ui/widgets/StaticBitmap.h"

namespace corvalynth::ui {
namespace {

boost::shared_ptr<gfx::Image> solidImage(int width, int height, gfx::Color color) {
  gfx::Bitmap bitmap;
  // EXPECT is used instead of ASSERT because gtest's ASSERT can only be used in functions that
  // return void.
  EXPECT_TRUE(bitmap.tryAllocPixels(width, height));
  bitmap.eraseColor(color);
  return gfx::Image::MakeFromBitmap(std::move(bitmap));
}

struct BitmapOnWindow {
  platform::HeadlessDriver driver{120, 60};
  boost::shared_ptr<StaticBitmap> bitmap = boost::make_shared<StaticBitmap>();

  BitmapOnWindow(std::int32_t mode, bool withImage) {
    if (withImage) bitmap->image = solidImage(64, 32, 0xFFFF0000);
    bitmap->scaleMode = mode;
    driver.root().addChild(bitmap);
    driver.step();
  }
  bool painted(float x, float y) { return gfx::ColorGetA(driver.pixel(x, y)) != 0; }
};

TEST(StaticBitmapTest, WithoutAnImageNothingIsDrawnAndNoSpaceTaken) {
  BitmapOnWindow window(StaticBitmap::Natural, false);
  EXPECT_EQ(window.bitmap->getContentSize(), (gfx::Size{0, 0}));
  EXPECT_EQ(window.bitmap->getSize(), (gfx::Size{0, 0}));
}

TEST(StaticBitmapTest, FitFollowsTheAspectRatioAndCentresTheImage) {
  BitmapOnWindow window(StaticBitmap::Fit, true);
  StaticBitmap& bitmap = *window.bitmap;
  // Fit with a fixed height of 32 gets width 64 from the image's 2:1 aspect ratio.
  bitmap.setFixedHeight(32);
  window.driver.step();
  EXPECT_EQ(bitmap.getContentSize(), (gfx::Size{64, 32}));
  EXPECT_EQ(bitmap.getSize(), (gfx::Size{64, 32}));

  // In a 100 by 32 box the 64 by 32 image is centred at (100 - 64) / 2 = 18, so columns 18 to 82
  // are painted.
  bitmap.setFixedWidth(100);
  window.driver.step();
  EXPECT_FALSE(window.painted(17.5f, 16));
  EXPECT_TRUE(window.painted(18.5f, 0.5f));
  EXPECT_TRUE(window.painted(81.5f, 31.5f));
  EXPECT_FALSE(window.painted(82.5f, 16));
}

TEST(StaticBitmapTest, NaturalTakesTheImageSizeButOtherModesDoNot) {
  const struct {
    std::int32_t mode;
    gfx::Size size;
  } cases[] = {{StaticBitmap::Natural, {64, 32}}, {7, {0, 0}}};
  for (const auto& c : cases) {
    BitmapOnWindow window(c.mode, true);
    EXPECT_EQ(window.bitmap->getSize(), c.size) << c.mode;
    window.bitmap->setFixedSize(100, 50);
    window.driver.step();
    // Both draw at the image's own size from the corner.
    EXPECT_TRUE(window.painted(63.5f, 31.5f)) << c.mode;
    EXPECT_FALSE(window.painted(64.5f, 16)) << c.mode;
  }
}

TEST(StaticBitmapTest, StretchAndNinePatchFillTheBounds) {
  for (const std::int32_t mode : {StaticBitmap::Stretch, StaticBitmap::NinePatch}) {
    BitmapOnWindow window(mode, true);
    // The centre rectangle leaves an 8-pixel border on each side of the 64 by 32 image. Both modes
    // must still cover the whole 110 by 50 bounds.
    window.bitmap->centre = gfx::IRect::MakeLTRB(8, 8, 56, 24);
    window.bitmap->setFixedSize(110, 50);
    window.driver.step();
    EXPECT_TRUE(window.painted(109.5f, 49.5f)) << mode;
    EXPECT_TRUE(window.painted(55, 25)) << mode;
    // x = 111 lies just outside the 110-wide bounds.
    EXPECT_FALSE(window.painted(111, 25)) << mode;
  }
}

}  // namespace
}  // namespace corvalynth::ui
