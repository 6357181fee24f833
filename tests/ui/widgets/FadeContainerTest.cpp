/*
 * Tests the fade container, which paints its content through a layer whose alpha follows an
 * animated opacity. In these tests 25 ms brings it to 0.5 and 50 ms to full. The setup puts a red
 * container over the black root, so the red channel of the centre pixel shows the opacity. Tests
 * advance the clock and read the layer alpha, that pixel, the parent and the presses that reach
 * the children.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "gfx/Color.h"
#include "tests/support/HeadlessDriver.h"
#include "ui/core/UI.h"
#include "ui/widgets/FadeContainer.h"

namespace corvalynth::ui {
namespace {

// The layer alpha the container paints at, 255 when it paints without a layer.
unsigned alphaOf(const FadeContainer& fade) {
  // Having no layer paint means the container is drawn fully opaque.
  return fade.hasLayerPaint() ? fade.getLayerPaint().getAlpha() : 255;
}

// A red fade container over the black window, filling it.
struct FadeSetup {
  FadeSetup() : driver(100, 50) {
    driver.root().setBackgroundColor(0xFF000000);
    fade = boost::make_shared<FadeContainer>();
    fade->anchorAll(0);
    fade->setBackgroundColor(0xFFFF0000);
    driver.root().addChild(fade);
  }
  platform::HeadlessDriver driver;
  boost::shared_ptr<FadeContainer> fade;
};

TEST(FadeContainer, ANewContainerFadesInFromTransparent) {
  FadeSetup s;
  ASSERT_TRUE(s.fade->hasLayerPaint());
  EXPECT_EQ(alphaOf(*s.fade), 0u);
  s.driver.step(0);
  // At zero time the opacity is still 0, so only the black root shows.
  EXPECT_EQ(gfx::ColorGetR(s.driver.pixel(50, 25)), 0u);

  s.driver.step(25);  // opacity 0.5
  // Half of 255 truncates to 127.
  EXPECT_EQ(alphaOf(*s.fade), 127u);
  EXPECT_NEAR(static_cast<int>(gfx::ColorGetR(s.driver.pixel(50, 25))), 127, 2);

  s.driver.step(25);
  // At full opacity the layer is dropped and the content paints directly.
  EXPECT_FALSE(s.fade->hasLayerPaint());
  EXPECT_EQ(gfx::ColorGetR(s.driver.pixel(50, 25)), 255u);
  // step returns false when no frame is wanted.
  EXPECT_FALSE(s.driver.step(16));  // nothing more to animate
}

TEST(FadeContainer, FadingToZeroAtOnceEndsTheFade) {
  FadeSetup s;
  // An immediate fade to 0 keeps the layer at alpha 0 instead of removing it, and later steps
  // leave it there.
  s.fade->fadeTo(0, true);
  EXPECT_EQ(alphaOf(*s.fade), 0u);
  s.driver.step(25);
  s.driver.step(100);
  EXPECT_EQ(alphaOf(*s.fade), 0u);
  EXPECT_EQ(gfx::ColorGetR(s.driver.pixel(50, 25)), 0u);
}

TEST(FadeContainer, AReversedFadeStartsFromTheCurrentOpacity) {
  FadeSetup s;
  s.driver.step(60);
  // After 60 ms the fade-in has finished; 25 ms of fading out then reach 0.5.
  s.fade->fadeTo(0, false);
  s.driver.step(25);
  EXPECT_EQ(alphaOf(*s.fade), 127u);
  s.fade->fadeTo(1, false);
  s.driver.step(25);  // 0.5 + 0.5 x 0.5
  EXPECT_EQ(alphaOf(*s.fade), 191u);
  s.driver.step(25);  // one whole duration after the reversal
  EXPECT_FALSE(s.fade->hasLayerPaint());
}

TEST(FadeContainer, FinishingAFadeOutAndRemoveRemovesAtOnce) {
  FadeSetup s;
  s.driver.step(60);
  s.fade->fadeOutAndRemove();
  s.driver.step(25);
  EXPECT_TRUE(s.fade->getParent());
  // finishFade jumps to the end of the fade, and for fadeOutAndRemove that removes the container
  // from its parent at once.
  s.fade->finishFade();
  EXPECT_FALSE(s.fade->getParent());
}

// Counts the presses that reach a component.
struct PressCounter {
  explicit PressCounter(UIComponent& component) {
    component.getMouseEventSlot(MouseEvent::Down, 0).connect(owner, [this](MouseEvent& event) {
      ++presses;
      // Marking the event handled keeps it from reaching the components below.
      event.markHandled();
    });
  }
  int presses = 0;
  boost::shared_ptr<int> owner = boost::make_shared<int>(0);
};

TEST(FadeContainer, AFadedOutContainerTakesNoHitsUntilItFadesInAgain) {
  platform::HeadlessDriver driver(100, 50);
  auto below = boost::make_shared<UIComponent>();
  below->anchorAll(0);
  driver.root().addChild(below);
  auto fade = boost::make_shared<FadeContainer>();
  fade->anchorAll(0);
  auto inside = boost::make_shared<UIComponent>();
  inside->anchorAll(0);
  fade->addChild(inside);
  driver.root().addChild(fade);
  PressCounter belowPresses(*below);
  PressCounter insidePresses(*inside);
  // 60 ms is enough to complete the fade-in.
  driver.step(60);

  driver.click(50, 25);
  EXPECT_EQ(insidePresses.presses, 1);

  fade->fadeTo(0, false);
  driver.step(25);  // half way out it still takes hits
  driver.click(50, 25);
  EXPECT_EQ(insidePresses.presses, 2);
  // 55 ms of fading out is past the 50 ms duration, so the container is fully transparent and
  // clicks fall through to the component below.
  driver.step(30);
  driver.click(50, 25);
  EXPECT_EQ(insidePresses.presses, 2);
  EXPECT_EQ(belowPresses.presses, 1);

  fade->fadeTo(1, false);
  // After 10 ms of fading back in the opacity is still low, yet the container takes hits again.
  driver.step(10);
  driver.click(50, 25);
  EXPECT_EQ(insidePresses.presses, 3);
  EXPECT_EQ(belowPresses.presses, 1);
}

}  // namespace
}  // namespace corvalynth::ui
