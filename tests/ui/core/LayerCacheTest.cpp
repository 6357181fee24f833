#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "gfx/Canvas.h"
#include "gfx/ColorFilter.h"
#include "gfx/Path.h"
#include "tests/ui/core/ComponentFixtures.h"
#include "tests/ui/core/UITestDriver.h"

namespace corvalynth::ui {
namespace {

using test::addTo;
using test::UITestDriver;

// Two scenes side by side, 100 units apart so that every edge falls on the
// same pixel fraction: a layer with a colour filter and alpha over a small
// subtree (rounded and rotated boxes, a shape drawn by a handler, a cached
// child, a child reaching beyond the layer), the right one's layer cached.
struct Scene {
  boost::shared_ptr<UIComponent> layer;
  boost::shared_ptr<UIComponent> box;
  boost::shared_ptr<UIComponent> cachedChild;
  int draws = 0;
};

constexpr float kSceneDistance = 100;

gfx::Paint dimmed(float level) {
  gfx::ColorFilter::RowMajor matrix{0.3f, 0.3f, 0.3f, 0, 0.05f, 0.2f, 0.5f, 0.2f, 0, 0,
                                    0.1f, 0.1f, 0.6f, 0, 0,     0,    0,    0,    1, 0};
  for (std::size_t i = 0; i < matrix.size(); ++i) {
    const float identity = (i == 0 || i == 6 || i == 12 || i == 18) ? 1.0f : 0.0f;
    matrix[i] += (identity - matrix[i]) * level;
  }
  gfx::Paint paint;
  paint.setColorFilter(gfx::ColorFilter::MakeMatrix(matrix));
  paint.setAlphaf(0.8f);
  return paint;
}

Scene makeScene(UIComponent& root, gfx::Point at, bool cached, const EventOwner& owner, float clipWidth = 0) {
  Scene scene;
  auto holder = addTo(root);
  holder->anchorTopLeft(at);
  holder->setFixedSize(clipWidth > 0 ? clipWidth : 60, 50);
  holder->setClipChildren(clipWidth > 0);
  holder->setBackgroundColor(0xFF202830);
  scene.layer = addTo(*holder);
  scene.layer->anchorTopLeft(3.5f, 4.25f);
  scene.layer->setFixedSize(50, 36);
  scene.layer->setLayerCached(cached);
  scene.layer->setLayerPaint(dimmed(0));

  scene.box = addTo(*scene.layer);
  scene.box->anchorTopLeft(2.3f, 3.6f);
  scene.box->setFixedSize(30, 14);
  scene.box->setBackgroundColor(0xFFE04020);
  scene.box->setCornerRadius(4.5f);
  scene.box->setBorderColor(0xC0FFFFFF);

  auto turned = addTo(*scene.layer);
  turned->anchorTopLeft(30.7f, 20.2f);
  turned->setFixedSize(12, 8);
  turned->setBackgroundColor(0x9020C060);
  turned->setTransform(gfx::Matrix::RotateDeg(17));

  scene.cachedChild = addTo(*scene.layer);
  scene.cachedChild->anchorTopLeft(5.1f, 19.9f);
  scene.cachedChild->setFixedSize(20, 14);
  scene.cachedChild->setCached(true);
  scene.cachedChild->drawing.connect(owner, [&draws = scene.draws](UIComponent&, gfx::Canvas& canvas) {
    ++draws;
    gfx::Path path;
    path.moveTo(1.2f, 12.7f);
    path.lineTo(10.4f, 0.9f);
    path.lineTo(19.1f, 13.3f);
    path.close();
    gfx::Paint paint(0xFF40A0FF);
    paint.setAntiAlias(true);
    canvas.drawPath(path, paint);
  });

  auto overhang = addTo(*scene.layer);
  overhang->anchorTopLeft(44.6f, -3.3f);
  overhang->setFixedSize(9, 9);
  overhang->setBackgroundColor(0xFFFFE000);
  return scene;
}

// Equal up to rounding: partly covered edge pixels of a layer are composited
// in one step on the canvas and in two through the image.
bool nearlyEqual(gfx::Color a, gfx::Color b) {
  const auto near = [](unsigned x, unsigned y) { return (x > y ? x - y : y - x) <= 2; };
  return near(gfx::ColorGetA(a), gfx::ColorGetA(b)) && near(gfx::ColorGetR(a), gfx::ColorGetR(b)) &&
         near(gfx::ColorGetG(a), gfx::ColorGetG(b)) && near(gfx::ColorGetB(a), gfx::ColorGetB(b));
}

// The pixels of the left scene's area that differ from the right one's.
std::string differences(UITestDriver& driver, gfx::Point at, float scale) {
  const int left = static_cast<int>(std::floor(at.x * scale)) - 2;
  const int top = static_cast<int>(std::floor(at.y * scale)) - 2;
  const int width = static_cast<int>(std::ceil(64 * scale));
  const int height = static_cast<int>(std::ceil(56 * scale));
  const int shift = static_cast<int>(kSceneDistance * scale);
  std::ostringstream out;
  int count = 0;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      const gfx::Color plain = driver.pixel(x, y), cached = driver.pixel(x + shift, y);
      if (nearlyEqual(plain, cached) || count++ >= 3) continue;
      out << "(" << x << "," << y << ") " << std::hex << plain << " != " << cached << std::dec << "; ";
    }
  }
  if (count > 0) out << count << " pixels differ";
  return out.str();
}

TEST(LayerCache, ACachedLayerShowsWhatTheLayerDrawnAnewShows) {
  // Scales, places and an ancestor that clips the layer's overhang (its
  // edge on whole pixels, or not: then the layer is drawn anew).
  const struct {
    float scale;
    gfx::Point at;
    float clipWidth;
  } cases[] = {{1, {5, 6}, 0},       {1, {5.25f, 6.5f}, 0}, {2, {5.25f, 6.75f}, 0}, {1.5f, {5.3f, 6.1f}, 0},
               {1, {5, 6}, 55},      {2, {5.5f, 6}, 55},    {1, {5.25f, 6}, 54.3f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " at " << c.at.x << "," << c.at.y << " clip "
                                    << c.clipWidth);
    UITestDriver driver(240, 80, c.scale);
    const auto owner = boost::make_shared<int>(0);
    Scene plain = makeScene(driver.root(), c.at, false, owner, c.clipWidth);
    Scene cached = makeScene(driver.root(), {c.at.x + kSceneDistance, c.at.y}, true, owner, c.clipWidth);
    const std::function<void(Scene&)> changes[] = {
        [](Scene&) {},
        [](Scene& s) { s.box->setBackgroundColor(0xFF30D0A0); },             // inside the layer
        [](Scene& s) { s.box->anchorTopLeft(6.7f, 2.2f); },                  // moved inside it
        [](Scene& s) { s.layer->setLayerPaint(dimmed(0.6f)); },              // another filter
        [](Scene& s) { s.cachedChild->repaint(); },                          // a cached child drawn anew
        [](Scene& s) { s.layer->getChildren().back()->setVisible(false, false); },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
      changes[i](plain);
      changes[i](cached);
      driver.updateAndPaint();
      EXPECT_EQ(differences(driver, c.at, c.scale), "") << "after change " << i;
    }
    // A band of the window painted again: the kept image is drawn through it.
    driver.ui().invalidate(gfx::Rect::MakeLTRB(0, c.at.y + 10, 240, c.at.y + 21));
    driver.updateAndPaint();
    EXPECT_EQ(differences(driver, c.at, c.scale), "") << "after a partial repaint";
  }
}

TEST(LayerCache, TheSubtreeIsDrawnAgainOnlyWhenItChangesAndTheImageGoesWithTheView) {
  UITestDriver driver(240, 80);
  const auto owner = boost::make_shared<int>(0);
  Scene scene = makeScene(driver.root(), {5, 6}, true, owner);
  driver.updateAndPaint();
  ASSERT_TRUE(scene.layer->hasCachedLayer());
  const int draws = scene.draws;

  driver.ui().invalidate(gfx::Rect::MakeWH(240, 80));
  driver.updateAndPaint();
  EXPECT_EQ(scene.draws, draws) << "the kept image serves a repaint of the window";
  scene.layer->getParent()->anchorTopLeft(7, 6);  // the layer moves by whole pixels
  driver.updateAndPaint();
  EXPECT_EQ(scene.draws, draws);

  scene.cachedChild->repaint();
  driver.updateAndPaint();
  EXPECT_EQ(scene.draws, draws + 1);

  // Out of the window, the image is dropped after the next frame that keeps a new one.
  scene.layer->getParent()->anchorTopLeft(5, 300);
  auto other = addTo(driver.root());  // a new cached image in the next frame
  other->anchorTopLeft(150, 10);
  other->setFixedSize(20, 20);
  other->setBackgroundColor(0xFF808080);
  other->setCached(true);
  driver.updateAndPaint();
  EXPECT_FALSE(scene.layer->hasCachedLayer());
  scene.layer->getParent()->anchorTopLeft(5, 6);
  driver.updateAndPaint();
  EXPECT_TRUE(scene.layer->hasCachedLayer());
}

}  // namespace
}  // namespace corvalynth::ui
