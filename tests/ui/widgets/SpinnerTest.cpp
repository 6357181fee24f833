/*
 * Tests the progress spinner: its ring of dots, its tumbling driven by the clock, its colour, its
 * frame requests and its hit testing. It also tests the loading icon, which stacks a label above a
 * spinner. The fixture replaces the spinner's static clock with one that reads the fixture's
 * micros field, so a test sets the time by assigning micros. The destructor puts the steady clock
 * back because the clock is shared by every spinner. drawn() paints a spinner onto a recording
 * canvas and returns its calls in order, one for each dot.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "gfx/RecordingCanvas.h"
#include "tests/support/HeadlessDriver.h"
#include "ui/core/UI.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/LoadingIcon.h"
#include "ui/widgets/ProgressSpinner.h"

namespace corvalynth::ui {
namespace {

class SpinnerTest : public ::testing::Test {
 protected:
  SpinnerTest() { ProgressSpinner::clock = [this] { return micros; }; }
  ~SpinnerTest() override { ProgressSpinner::clock = &ProgressSpinner::steadyClockMicros; }

  std::vector<gfx::RecordingCanvas::Call> drawn(ProgressSpinner& spinner) {
    gfx::RecordingCanvas canvas({100, 100});
    spinner.draw(canvas);
    return canvas.calls();
  }
  std::int64_t micros = 0;
  platform::HeadlessDriver driver{200, 200};
};

TEST_F(SpinnerTest, AtClockZeroTheDotsLieOnAFlatRing) {
  auto spinner = boost::make_shared<ProgressSpinner>();
  spinner->setFixedSize(32, 32);
  driver.root().addChild(spinner);
  driver.step();
  const auto calls = drawn(*spinner);
  // Eleven dots, each drawn as one oval.
  ASSERT_EQ(calls.size(), 11u);
  // The ring radius is 1.1 times a third of the 32 side, about 11.73. Dot k sits k / 11 of a turn
  // around the centre at (16, 16).
  const float ring = 1.1f * 32 / 3;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    SCOPED_TRACE(k);
    const auto& dot = calls[k];
    EXPECT_EQ(dot.name, "drawOval");
    EXPECT_EQ(dot.paint.getColor(), 0xFFFFFFFFu);  // white without a text colour
    const double angle = 2 * M_PI * static_cast<double>(k) / 11;
    EXPECT_NEAR(dot.rect.centerX(), 16 + ring * std::cos(angle), 1e-3);
    EXPECT_NEAR(dot.rect.centerY(), 16 + ring * std::sin(angle), 1e-3);
    // Each dot's radius is a quarter of the ring radius, about 2.93.
    EXPECT_NEAR(dot.rect.width() / 2, 0.25 * 1.1 * 32 / 3, 1e-3);
  }
}

TEST_F(SpinnerTest, TheRingTumblesWithTheClockInTheTextColour) {
  auto spinner = boost::make_shared<ProgressSpinner>();
  spinner->setStyle<styles::TextColor>(0xFF102030);
  driver.root().addChild(spinner);
  driver.step();
  // Without a fixed size the spinner is 50 by 50.
  EXPECT_EQ(spinner->getSize(), (gfx::Size{50, 50}));
  micros = 1000000;  // a quarter turn about x: dots 0 stays, the others leave the plane
  const auto calls = drawn(*spinner);
  EXPECT_EQ(calls[0].paint.getColor(), 0xFF102030u);
  const auto dots = ProgressSpinner::dotsAt(micros, {50, 50});
  EXPECT_NE(dots[3].radius, dots[8].radius);  // nearer dots are larger
  // Full periods of all three turns bring the flat ring back.
  const auto again = ProgressSpinner::dotsAt(25914964000000LL, {50, 50});
  const auto flat = ProgressSpinner::dotsAt(0, {50, 50});
  EXPECT_NEAR(again[1].centre.x, flat[1].centre.x, 1e-2);
  EXPECT_NEAR(again[1].centre.y, flat[1].centre.y, 1e-2);
}

TEST_F(SpinnerTest, ItAsksForAFrameAfterEveryFrameAndIsNoMouseTarget) {
  // A full-window component lies under the spinner, so the hover check can show that the pointer
  // passes through to it.
  auto below = boost::make_shared<UIComponent>();
  below->setFixedSize(200, 200);
  driver.root().addChild(below);
  auto spinner = boost::make_shared<ProgressSpinner>();
  driver.root().addChild(spinner);
  int frames = 0;
  const auto owner = boost::make_shared<int>(0);
  spinner->frame.connect(owner, [&](UIComponent&) { ++frames; });
  // step() returns true each time because the spinner asks for another frame after every frame it
  // is given.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(driver.step());
  EXPECT_EQ(frames, 3);
  driver.move(25, 25);
  // (25, 25) lies inside the spinner's 50 by 50 area at the origin, yet the hover goes to the
  // component beneath.
  EXPECT_EQ(driver.ui().getHovered(), below);
}

TEST_F(SpinnerTest, ACollapsedSpinnerStopsAskingForFramesUntilItIsShownAgain) {
  auto holder = boost::make_shared<UIComponent>();
  holder->setFixedSize(100, 100);
  driver.root().addChild(holder);
  auto spinner = boost::make_shared<ProgressSpinner>();
  holder->addChild(spinner);
  int frames = 0;
  const auto owner = boost::make_shared<int>(0);
  spinner->frame.connect(owner, [&](UIComponent&) { ++frames; });
  for (int i = 0; i < 3; ++i) driver.step();
  EXPECT_EQ(frames, 3);

  // Only the holder is hidden; the spinner inside it must notice that and stop asking for frames.
  holder->setVisible(false, true);
  for (int i = 0; i < 5; ++i) driver.step();
  const int whileCollapsed = frames;
  EXPECT_LE(whileCollapsed, 4);  // at most the frame that was already asked for
  for (int i = 0; i < 5; ++i) driver.step();
  // Once any outstanding frame has been served, five more steps bring no further frames.
  EXPECT_EQ(frames, whileCollapsed);

  holder->setVisible(true, false);
  for (int i = 0; i < 3; ++i) driver.step();
  // After the holder is shown again, at least two of the three steps must reach the spinner.
  EXPECT_GE(frames, whileCollapsed + 2);
}

TEST_F(SpinnerTest, TheLoadingIconPutsItsTextAboveTheSpinner) {
  auto icon = boost::make_shared<LoadingIcon>();
  icon->setText(L"Loading...");
  driver.root().addChild(icon);
  driver.step();
  driver.step();
  auto label = driver.findText(L"Loading...");
  ASSERT_EQ(label, icon->label);
  auto spinner = driver.findIf([](UIComponent& c) { return dynamic_cast<ProgressSpinner*>(&c) != nullptr; });
  ASSERT_TRUE(spinner);
  const gfx::Rect text = label->getWindowBounds();
  const gfx::Rect dots = spinner->getWindowBounds();
  // The label sits 10 pixels above the dots, both are centred in an icon at least 100 wide, and
  // the label's weight is 0.
  EXPECT_EQ(dots.top, text.bottom + 10);
  const float width = icon->getSize().width;
  EXPECT_GE(width, 100);
  EXPECT_NEAR(dots.centerX(), width / 2, 0.5);
  EXPECT_NEAR(text.centerX(), width / 2, 0.5);
  EXPECT_EQ(label->getStyles().valueOf<styles::TextWeight>(), 0);
}

}  // namespace
}  // namespace corvalynth::ui
