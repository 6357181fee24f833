/*
 * Tests frames and rendering: refused scales, clamped pixel sizes, skipped frames for oversized
 * surfaces, rendering limited to a region, clipping, layer paints, and pixels drawn by the
 * headless window. DrawLog records which components fire drawing. The RenderTest fixture sizes the
 * root to 100x100 over a 200x200 RecordingCanvas, and its render() runs an update, clears recorded
 * calls and renders, so calls() and the log hold only that one pass.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "gfx/RecordingCanvas.h"
#include "tests/support/HeadlessDriver.h"
#include "tests/ui/core/ComponentFixtures.h"

namespace corvalynth::ui {
namespace {

using test::addTo;

// Records which components drew, in order.
struct DrawLog {
  std::vector<std::string> names;
  boost::shared_ptr<int> owner = boost::make_shared<int>(0);
  void watch(UIComponent& component, std::string name) {
    component.drawing.connect(owner, [this, name](UIComponent&, gfx::Canvas&) { names.push_back(name); });
  }
};

boost::shared_ptr<UIComponent> renderBox(UIComponent& parent, float x, float y, float w, float h) {
  auto child = addTo(parent);
  child->setFixedSize(w, h);
  child->anchorTopLeft(x, y);
  return child;
}

// Zero, negative and NaN values are each refused by setZoom and setBackingScale: scaleChanged
// never fires, both stay 1, and the mouse position is not rescaled.
TEST(UIFrame, ScalesAtOrBelowZeroAreRefused) {
  auto ui = test::makeUI();
  ui->mousePosition = {10, 20};
  int changes = 0;
  const auto owner = boost::make_shared<int>(0);
  ui->scaleChanged.connect(owner, [&](UI&) { ++changes; });
  for (const float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    ui->setZoom(bad);
    ui->setBackingScale(bad);
  }
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(ui->getZoom(), 1);
  EXPECT_EQ(ui->getBackingScale(), 1);
  EXPECT_EQ(ui->mousePosition, (gfx::Point{10, 20}));
}

// A width of 3e9 at scale 2 is 6e9 pixels, beyond INT_MAX, so it clamps to INT_MAX, while the
// height of 10 scales to 20.
TEST(UIFrame, APixelSizeBeyondTheIntRangeIsClamped) {
  auto ui = test::makeUI();
  ui->getRoot()->setFixedSize(3e9f, 10);
  ui->setBackingScale(2);
  ui->update();
  EXPECT_EQ(ui->getSurfaceSize(), (gfx::ISize{INT_MAX, 20}));
}

// A 100000x100000 root gives no surface on that step, and shrinking it to 20x10 yields a surface
// of exactly that size.
TEST(UIFrame, AHugeUISkipsFramesInsteadOfFailing) {
  platform::HeadlessDriver driver(100, 50);
  driver.root().setFixedSize(100000, 100000);
  driver.step();
  EXPECT_FALSE(driver.window().surface());
  driver.root().setFixedSize(20, 10);
  driver.step();
  ASSERT_TRUE(driver.window().surface());
  EXPECT_EQ(driver.window().surface()->dimensions(), (gfx::ISize{20, 10}));
}

class RenderTest : public ::testing::Test {
 protected:
  RenderTest() : canvas({200, 200}) {
    ui->getRoot()->setFixedSize(100, 100);
    ui->update();
  }
  // The update applies layout changes the test made, and clearing calls afterwards keeps calls
  // from the update out of the record.
  std::vector<std::string> render(const gfx::Region& region) {
    log.names.clear();
    ui->update();
    canvas.clearCalls();
    ui->render(&canvas, region);
    return log.names;
  }

  boost::shared_ptr<UI> ui = test::makeUI();
  gfx::RecordingCanvas canvas;
  DrawLog log;
};

// With an empty region nothing draws and no canvas call is made at all.
TEST_F(RenderTest, AnEmptyRegionMakesNoCanvasCall) {
  log.watch(*ui->getRoot(), "root");
  EXPECT_TRUE(render(gfx::Region()).empty());
  EXPECT_TRUE(canvas.calls().empty());
}

TEST_F(RenderTest, OnlyComponentsInsideTheRegionsRectanglesAreEntered) {
  auto left = renderBox(*ui->getRoot(), 0, 0, 10, 10);
  auto middle = renderBox(*ui->getRoot(), 40, 0, 10, 10);
  auto right = renderBox(*ui->getRoot(), 80, 0, 10, 10);
  auto hidden = renderBox(*ui->getRoot(), 0, 0, 10, 10);
  renderBox(*hidden, 0, 0, 5, 5);
  hidden->setVisibility(Hidden);
  log.watch(*left, "left");
  log.watch(*middle, "middle");
  log.watch(*right, "right");
  log.watch(*hidden, "hidden");
  log.watch(*hidden->getChildren().front(), "hidden child");
  // The region is in device pixels at scale 2: 0..20 covers logical 0..10 and holds left, and
  // 160..180 covers logical 80..90 and holds right. middle at logical 40..50, or device 80..100,
  // lies in neither rectangle.
  gfx::Region two(gfx::IRect::MakeLTRB(0, 0, 20, 20));
  two.op(gfx::IRect::MakeLTRB(160, 0, 180, 20), gfx::Region::Op::kUnion);  // device pixels at scale 2
  ui->setBackingScale(2);
  EXPECT_EQ(render(two), (std::vector<std::string>{"left", "right"}));

  // After the render the canvas is back at save count 1 with an identity matrix, so each save is
  // matched by a restore.
  const int entry = canvas.getSaveCount();
  EXPECT_EQ(entry, 1);
  EXPECT_TRUE(canvas.getTotalMatrix().isIdentity());
}

TEST_F(RenderTest, OwnPaintingIsClippedToTheMarginAndChildrenToTheParent) {
  auto parent = renderBox(*ui->getRoot(), 20, 20, 10, 10);
  parent->setOverflowMargin(2);
  parent->setClipChildren(true);
  renderBox(*parent, 5, 5, 20, 20);
  render(gfx::Region(gfx::IRect::MakeWH(100, 100)));
  std::vector<gfx::Rect> clips;
  for (const auto& call : canvas.calls()) {
    // The recorded rect is local to the call's matrix, so it is mapped to canvas coordinates
    // before comparing.
    if (call.name == "clipPath") clips.push_back(call.matrix.mapRect(call.rect));
  }
  // The parent's own painting, its child clip, then the child's own painting.
  ASSERT_GE(clips.size(), 3u);
  // parent spans 20..30, and its margin of 2 widens its own clip to 18..32, while the child
  // sticking out is clipped to the parent's 20..30.
  EXPECT_EQ(clips[1], gfx::Rect::MakeLTRB(18, 18, 32, 32));
  EXPECT_EQ(clips[2], gfx::Rect::MakeLTRB(20, 20, 30, 30));
}

// One saveLayer wraps the whole subtree at half alpha, not one per child, while all three children
// still draw.
TEST_F(RenderTest, ALayerPaintEnclosesTheWholeSubtreeOnce) {
  auto parent = renderBox(*ui->getRoot(), 0, 0, 50, 50);
  gfx::Paint half;
  half.setAlphaf(0.5f);
  parent->setLayerPaint(half);
  for (int i = 0; i < 3; ++i) log.watch(*renderBox(*parent, i * 10.0f, 0, 5, 5), "child");
  render(gfx::Region(gfx::IRect::MakeWH(100, 100)));
  const auto names = canvas.callNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "saveLayer"), 1);
  EXPECT_EQ(log.names.size(), 3u);
}

// Zero alpha with the default blend mode skips the subtree entirely: nothing draws and no layer is
// saved.
TEST_F(RenderTest, ALayerWithoutAlphaSkipsItsSubtreeAndAnOpaqueOneStillPaints) {
  auto faded = renderBox(*ui->getRoot(), 0, 0, 50, 50);
  log.watch(*faded, "faded");
  log.watch(*renderBox(*faded, 0, 0, 5, 5), "faded child");
  gfx::Paint none;
  none.setAlphaf(0);
  faded->setLayerPaint(none);
  render(gfx::Region(gfx::IRect::MakeWH(100, 100)));
  EXPECT_TRUE(log.names.empty());
  const auto names = canvas.callNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "saveLayer"), 0);

  // Another blend mode can change what is below even without alpha.
  none.setBlendMode(gfx::BlendMode::kSrc);
  faded->setLayerPaint(none);
  EXPECT_EQ(render(gfx::Region(gfx::IRect::MakeWH(100, 100))), (std::vector<std::string>{"faded", "faded child"}));
  // Even the smallest non-zero alpha, 1/255, keeps the subtree painting.
  none.setBlendMode(gfx::BlendMode::kSrcOver);
  none.setAlphaf(1.0f / 255);
  faded->setLayerPaint(none);
  EXPECT_EQ(render(gfx::Region(gfx::IRect::MakeWH(100, 100))), (std::vector<std::string>{"faded", "faded child"}));
}

TEST(UIRender, TheHeadlessWindowShowsTheTreeAtTheBackingScale) {
  // A 40x20 window at scale 2 gives an 80x40 surface, and pixel() takes logical coordinates.
  platform::HeadlessDriver driver(40, 20, 2);
  driver.root().setBackgroundColor(0xFF000000);
  auto red = renderBox(driver.root(), 10, 5, 10, 10);
  red->setBackgroundColor(0xFFFF0000);
  driver.step();
  EXPECT_EQ(driver.window().surface()->dimensions(), (gfx::ISize{80, 40}));
  // The red box spans logical x 10..20 and y 5..15, so (15, 10) and (19.9, 14.9) are red and (25,
  // 10) shows the black root.
  EXPECT_EQ(driver.pixel(15, 10), 0xFFFF0000u);
  EXPECT_EQ(driver.pixel(25, 10), 0xFF000000u);
  EXPECT_EQ(driver.pixel(19.9f, 14.9f), 0xFFFF0000u);
  // An idle window draws nothing.
  const int frames = driver.window().framesDrawn();
  // With no change pending, step returns false and no frame is drawn.
  EXPECT_FALSE(driver.step());
  EXPECT_EQ(driver.window().framesDrawn(), frames);
  red->setBackgroundColor(0xFF00FF00);
  driver.step();
  EXPECT_EQ(driver.pixel(15, 10), 0xFF00FF00u);
  // Only the recolored box repaints: logical 10,5,20,15 at scale 2 gives device bounds
  // 20,10,40,30.
  EXPECT_EQ(driver.window().lastPainted().getBounds(), gfx::IRect::MakeLTRB(20, 10, 40, 30));
}

}  // namespace
}  // namespace corvalynth::ui
