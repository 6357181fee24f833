/*
 * Tests the canvas by drawing into small raster surfaces and reading the pixels back, and tests a
 * recording canvas that logs its calls. Each test gets a surface from makeSurface, draws through
 * its canvas, then checks the result with paintedBounds, countPixels or direct getPixel and
 * getColor reads. Save and restore bracket changes to the matrix and clip, and the layer tests
 * depend on restore compositing the layer onto the surface. The colour filter tests compare
 * filtering a whole layer or image with filterPremultiplied applied to each pixel on its own.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gfx/Canvas.h"
#include "gfx/RecordingCanvas.h"
#include "gfx/Surface.h"

namespace corvalynth::gfx {
namespace {

// Both colours are opaque, so premultiplying leaves them unchanged, and the tests compare them
// directly with getPixel results.
constexpr Color kRed = 0xFFFF0000;
constexpr Color kWhite = 0xFFFFFFFF;

// The pixels of a surface that are not fully transparent, as a bounding box.
IRect paintedBounds(Surface& surface) {
  // Joined with a 1x1 rectangle for each painted pixel, so it ends as the smallest box that covers
  // all of them.
  IRect bounds;
  for (int y = 0; y < surface.height(); ++y) {
    for (int x = 0; x < surface.width(); ++x) {
      if (surface.getPixel(x, y) != 0) bounds.join(IRect::MakeXYWH(x, y, 1, 1));
    }
  }
  return bounds;
}

// Counts exact matches only, so anti-aliased edge pixels of a lighter shade are not counted.
int countPixels(Surface& surface, PMColor pixel) {
  int count = 0;
  for (int y = 0; y < surface.height(); ++y) {
    for (int x = 0; x < surface.width(); ++x) count += surface.getPixel(x, y) == pixel;
  }
  return count;
}

// EXPECT rather than ASSERT, because a gtest fatal assertion cannot be used in a function that
// returns a value. A failed allocation is recorded as a failure and the null pointer is still
// returned.
boost::shared_ptr<Surface> makeSurface(int width, int height) {
  auto surface = Surface::MakeRaster(width, height);
  EXPECT_TRUE(surface);
  return surface;
}

TEST(Canvas, TranslatedClipConfinesAFill) {
  auto surface = makeSurface(20, 20);
  Canvas& canvas = *surface->getCanvas();
  // The clip that follows is given in local coordinates and moved by this translation, so its
  // local 0..5 becomes device 5..10.
  canvas.translate(5, 5);
  canvas.clipRect(Rect::MakeWH(5, 5));
  EXPECT_EQ(canvas.getDeviceClipBounds(), IRect::MakeLTRB(5, 5, 10, 10));
  // A rectangle much larger than the surface is cut down to the 5x5 clip, which gives 5*5 = 25 red
  // pixels.
  canvas.drawRect(Rect::MakeLTRB(-100, -100, 100, 100), Paint(kRed));
  EXPECT_EQ(paintedBounds(*surface), IRect::MakeLTRB(5, 5, 10, 10));
  EXPECT_EQ(countPixels(*surface, kRed), 25);
}

TEST(Canvas, RestoreBringsBackClipMatrixAndSaveCount) {
  auto surface = makeSurface(20, 20);
  Canvas& canvas = *surface->getCanvas();
  // A fresh canvas reports a save count of 1. Both save and saveLayerAlpha return the count as it
  // was before they push, and each push raises the count by one.
  EXPECT_EQ(canvas.getSaveCount(), 1);
  EXPECT_EQ(canvas.save(), 1);
  canvas.translate(3, 4);
  canvas.scale(2, 2);
  EXPECT_EQ(canvas.saveLayerAlpha(nullptr, 255), 2);
  canvas.clipRect(Rect::MakeWH(1, 1));
  EXPECT_EQ(canvas.getSaveCount(), 3);
  // The scale applies first and the translation second: (1,1) scaled by 2 is (2,2), and adding
  // (3,4) gives (5,6).
  EXPECT_EQ(canvas.getTotalMatrix().mapXY(1, 1), (Point{5, 6}));
  // Pops the layer and the save in one call, discarding the 1x1 clip and the matrix along with
  // them.
  canvas.restoreToCount(1);
  EXPECT_EQ(canvas.getSaveCount(), 1);
  EXPECT_TRUE(canvas.getTotalMatrix().isIdentity());
  EXPECT_EQ(canvas.getDeviceClipBounds(), IRect::MakeWH(20, 20));
  canvas.restore();  // nothing saved: no effect
  EXPECT_EQ(canvas.getSaveCount(), 1);
  // With the full clip back, drawPaint covers all 20*20 = 400 pixels.
  canvas.drawPaint(Paint(kRed));
  EXPECT_EQ(countPixels(*surface, kRed), 400);
}

TEST(Canvas, LayerAlphaBlendsOverlappingFillsOnce) {
  auto surface = makeSurface(30, 10);
  Canvas& canvas = *surface->getCanvas();
  // The fills are drawn into the layer at full opacity. Only at restore is the layer composited at
  // alpha 128, so overlapping fills cannot build up alpha.
  canvas.saveLayerAlpha(nullptr, 128);
  for (float x : {0.0f, 5.0f, 10.0f}) canvas.drawRect(Rect::MakeXYWH(x, 0, 10, 10), Paint(kRed));
  canvas.restore();
  // Where all three overlap (x 10..14) the layer is opaque red, composited once at half alpha.
  EXPECT_EQ(surface->getPixel(12, 5), PremultiplyColor(0x80FF0000));
  // Covered by a single fill, yet it gets the same value as the triple overlap.
  EXPECT_EQ(surface->getPixel(2, 5), PremultiplyColor(0x80FF0000));
  EXPECT_EQ(surface->getPixel(25, 5), 0u);

  // Without a layer the overlaps add up.
  auto plain = makeSurface(30, 10);
  // Two half-alpha fills with no layer overlap at x 5..9.
  for (float x : {0.0f, 5.0f}) plain->getCanvas()->drawRect(Rect::MakeXYWH(x, 0, 10, 10), Paint(0x80FF0000));
  // At x 7 source-over gives about 128 + 128*(1 - 128/255), which is roughly 192, well above the
  // 128 of a single fill.
  EXPECT_GT(ColorGetA(plain->getPixel(7, 5)), 128u);
}

TEST(Canvas, ColourMatrixLayerChangesColourAndKeepsAlpha) {
  auto surface = makeSurface(10, 10);
  Canvas& canvas = *surface->getCanvas();
  // Red and blue swapped; green halved and raised by 0.2; alpha kept.
  const ColorFilter::RowMajor swap{0, 0, 1, 0, 0,  //
                                   0, 0.5f, 0, 0, 0.2f,  //
                                   1, 0, 0, 0, 0,  //
                                   0, 0, 0, 1, 0};
  Paint layer;
  layer.setColorFilter(ColorFilter::MakeMatrix(swap));
  // The colour filter on the layer paint acts on the layer's pixels when restore composites them
  // onto the surface.
  canvas.saveLayer(nullptr, &layer);
  // Traced through the matrix, half-transparent red with r=1, g=0, b=0 becomes r=0,
  // g=0.5*0+0.2=0.2 (about 51 of 255) and b=1, while alpha stays at 0x80.
  canvas.drawRect(Rect::MakeWH(5, 10), Paint(0x80FF0000));
  canvas.restore();
  // getColor reads the colour unpremultiplied, which is why blue can reach 0xFF at half alpha.
  const Color filtered = surface->getColor(2, 2);
  EXPECT_EQ(ColorGetA(filtered), 0x80u);
  EXPECT_EQ(ColorGetR(filtered), 0u);
  EXPECT_NEAR(int(ColorGetG(filtered)), 51, 1);  // 0.2
  EXPECT_EQ(ColorGetB(filtered), 0xFFu);  // from red
  // Transparent pixels stay transparent: the matrix keeps alpha 0.
  EXPECT_EQ(surface->getPixel(7, 2), 0u);
}

TEST(Canvas, AColourMatrixLayerFiltersEachOfManyDistinctPixelsOnItsOwn) {
  // More distinct colours than a layer's look-up of filtered pixels holds.
  constexpr int kSize = 64;
  auto surface = makeSurface(kSize, kSize);
  Canvas& canvas = *surface->getCanvas();
  const ColorFilter::RowMajor matrix{0.3f, 0.6f, 0.1f, 0, 0.05f,  //
                                     0.2f, 0.5f, 0.3f, 0, 0,      //
                                     0.1f, 0.2f, 0.7f, 0, 0,      //
                                     0,    0,    0,    0.8f, 0};
  const auto filter = ColorFilter::MakeMatrix(matrix);
  Paint layer;
  layer.setColorFilter(filter);
  // Gives each pixel its own colour: red and green step by 4 along x and y, blue mixes both modulo
  // 256, and alpha is opaque.
  const auto colourAt = [](int x, int y) {
    return ColorSetARGB(255, static_cast<unsigned>(x * 4), static_cast<unsigned>(y * 4), static_cast<unsigned>((x * 7 + y * 3) % 256));
  };
  canvas.saveLayer(nullptr, &layer);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) canvas.drawRect(Rect::MakeXYWH(x, y, 1, 1), Paint(colourAt(x, y)));
  }
  canvas.restore();
  int differing = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // The expected value is the filter applied to this pixel's own premultiplied source. Any
      // reuse of another pixel's filtered result would count as a difference.
      differing += surface->getPixel(x, y) != filter->filterPremultiplied(PremultiplyColor(colourAt(x, y)));
    }
  }
  EXPECT_EQ(differing, 0);
}

// Filtering an image in place gives each pixel what filterPremultiplied gives
// it: translucent pixels, runs, and transparent ones that a matrix with an
// alpha offset makes visible.
TEST(ColorFilter, FilteringAnImageMatchesFilteringEachPixel) {
  const ColorFilter::RowMajor greyed{0.3f, 0.6f, 0.1f, 0, 0.05f,  //
                                     0.3f, 0.6f, 0.1f, 0, 0.05f,  //
                                     0.3f, 0.6f, 0.1f, 0, 0.05f,  //
                                     0,    0,    0,    0.5f, 0};
  const ColorFilter::RowMajor lifted{1.2f, -0.1f, 0, 0, -0.02f,  //
                                     0,    0.9f, 0.2f, 0, 0.1f,  //
                                     0.5f, 0,    0.5f, 0.3f, 0,  //
                                     0,    0,    0,    0.7f, 0.25f};
  std::vector<PMColor> pixels;
  // Alphas 0, 1, 254 and 255 sit at the edges of premultiplying. With alpha 0, every colour
  // premultiplies to the transparent pixel 0.
  for (unsigned a : {0u, 1u, 77u, 128u, 254u, 255u}) {
    for (unsigned v = 0; v < 256; v += 5) {
      const Color c = ColorSetARGB(a, v, (v * 7) % 256, 255 - v);
      // Each premultiplied colour appears three times in a row, followed by one transparent pixel,
      // so filterPixels meets both repeated runs and zero pixels.
      pixels.insert(pixels.end(), 3, PremultiplyColor(c));  // runs of one colour
      pixels.push_back(0);
    }
  }
  // Shows that the alpha offset of 0.25 in lifted turns a transparent pixel into a visible one.
  // Skipping zero pixels would therefore show up as differences.
  ASSERT_NE(ColorFilter::MakeMatrix(lifted)->filterPremultiplied(0), 0u);
  for (const auto& matrix : {greyed, lifted}) {
    const auto filter = ColorFilter::MakeMatrix(matrix);
    // A fresh copy for each matrix, so pixels stays unfiltered as the reference.
    std::vector<PMColor> image = pixels;
    constexpr int kWidth = 37;  // rows end inside runs
    // Integer division drops the tail. The 1248 pixels (6 alphas × 52 values × 4) make 33 rows of
    // 37, and the last 27 pixels are neither filtered nor compared.
    const int height = static_cast<int>(image.size()) / kWidth;
    // Four bytes per pixel with no row padding, filtered in place.
    filter->filterPixels(reinterpret_cast<unsigned char*>(image.data()), kWidth, height, kWidth * 4);
    int differing = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kWidth * height); ++i) {
      differing += image[i] != filter->filterPremultiplied(pixels[i]);
    }
    EXPECT_EQ(differing, 0);
  }
}

TEST(Canvas, SourceClearThroughARegionTouchesOnlyItsPixels) {
  auto surface = makeSurface(40, 10);
  Canvas& canvas = *surface->getCanvas();
  canvas.clear(kWhite);
  // Two disjoint device rectangles, 10*10 = 100 pixels plus 10*5 = 50 pixels: the 150 pixels
  // expected to be cleared.
  Region region(IRect::MakeLTRB(0, 0, 10, 10));
  region.op(IRect::MakeLTRB(20, 0, 30, 5), Region::Op::kUnion);
  canvas.save();
  canvas.scale(3, 3);  // a device region ignores the matrix
  canvas.clipRegion(region);
  // kSrc replaces the destination instead of blending with it, so drawing a transparent colour
  // writes 0 wherever the region allows.
  canvas.drawColor(kColorTransparent, BlendMode::kSrc);
  canvas.restore();
  EXPECT_EQ(countPixels(*surface, 0), 150);
  EXPECT_EQ(surface->getPixel(5, 5), 0u);
  EXPECT_EQ(surface->getPixel(25, 2), 0u);
  EXPECT_EQ(surface->getPixel(15, 5), kWhite);  // between the rectangles
  EXPECT_EQ(surface->getPixel(25, 7), kWhite);
}

TEST(Canvas, FillRulesDecideTheInsideOfNestedContours) {
  Path nested;
  nested.addRect(Rect::MakeWH(20, 20));
  nested.addRect(Rect::MakeLTRB(5, 5, 15, 15));  // same direction
  // Both contours wind the same way, so a point inside the inner square has a winding count of 2.
  // Non-zero winding fills that point and even-odd leaves it empty. A point between the squares is
  // crossed once and is filled under both rules.
  for (PathFillType type : {PathFillType::kWinding, PathFillType::kEvenOdd}) {
    // A new surface for each fill type, so red from the first pass cannot satisfy the second
    // check.
    auto surface = makeSurface(20, 20);
    nested.setFillType(type);
    surface->getCanvas()->drawPath(nested, Paint(kRed));
    EXPECT_EQ(surface->getPixel(10, 10), type == PathFillType::kWinding ? kRed : 0u);
    EXPECT_EQ(surface->getPixel(2, 2), kRed);
  }
}

TEST(Canvas, QuadraticCurveDrawsAsItsCubicForm) {
  Path quad;
  quad.moveTo(2, 30).quadTo(20, -10, 38, 30).close();
  Path cubic;
  // Each inner cubic control point lies two thirds of the way from an end point towards the
  // quadratic's control point (20,-10). For example, x is 2 + 18*2/3 = 14 and y is 30 - 40*2/3 ≈
  // 3.33.
  cubic.moveTo(2, 30).cubicTo(2 + 18 * 2 / 3.0f, 30 - 40 * 2 / 3.0f, 38 - 18 * 2 / 3.0f, 30 - 40 * 2 / 3.0f, 38, 30).close();
  Paint paint(kRed);
  // With anti-aliasing, the partial coverage along the edges must match too, not only the fully
  // covered pixels.
  paint.setAntiAlias(true);
  auto a = makeSurface(40, 32);
  auto b = makeSurface(40, 32);
  a->getCanvas()->drawPath(quad, paint);
  b->getCanvas()->drawPath(cubic, paint);
  int differing = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 40; ++x) differing += a->getPixel(x, y) != b->getPixel(x, y);
  }
  EXPECT_EQ(differing, 0);
  // Rules out both paths drawing nothing, which would also give zero differing pixels.
  EXPECT_GT(countPixels(*a, kRed), 200);
}

TEST(Canvas, StrokesHairlinesAndGradients) {
  auto surface = makeSurface(20, 20);
  Canvas& canvas = *surface->getCanvas();
  Paint hairline(kRed);
  hairline.setStyle(Paint::kStroke_Style);
  canvas.save();
  canvas.scale(4, 4);
  // Under the 4x scale, y 0.625 maps to 2.5, the centre of device row 2, and x 0..5 maps to 0..20.
  // The line should therefore fill exactly row 2 across the surface.
  canvas.drawLine(0, 0.625f, 5, 0.625f, hairline);  // one device pixel wide at any scale
  canvas.restore();
  EXPECT_EQ(paintedBounds(*surface), IRect::MakeLTRB(0, 2, 20, 3));

  Paint gradient;
  gradient.setShader(Shader::MakeLinearGradient({0, 0}, {20, 0}, {0xFF000000, 0xFFFFFFFF}, {}, TileMode::kClamp));
  canvas.drawRect(Rect::MakeLTRB(0, 10, 20, 20), gradient);
  EXPECT_LT(ColorGetR(surface->getColor(1, 15)), 30u);
  EXPECT_GT(ColorGetR(surface->getColor(18, 15)), 225u);
  // The pixel centre at 10.5 lies 0.525 of the way from x 0 to x 20, and 0.525*255 ≈ 134.
  EXPECT_NEAR(int(ColorGetR(surface->getColor(10, 15))), 134, 10);
}

TEST(Canvas, DrawsImagesAtTheirPlaceAndStretched) {
  auto source = makeSurface(2, 2);
  // Only the left column of the 2x2 source is red.
  source->getCanvas()->drawRect(Rect::MakeWH(1, 2), Paint(kRed));
  const auto image = source->makeImageSnapshot();
  ASSERT_TRUE(image);
  auto surface = makeSurface(10, 10);
  Canvas& canvas = *surface->getCanvas();
  canvas.drawImage(image, 3, 3);
  EXPECT_EQ(surface->getPixel(3, 4), kRed);
  EXPECT_EQ(surface->getPixel(4, 4), 0u);
  // Clears back to transparent so the stretched draw is counted on its own.
  canvas.clear(kColorTransparent);
  canvas.drawImageRect(image.get(), Rect::MakeWH(10, 10), SamplingOptions(FilterMode::kNearest));
  // Nearest sampling stretches each source pixel into a 5x5 block, so the red column covers 5*10 =
  // 50 pixels.
  EXPECT_EQ(countPixels(*surface, kRed), 50);
  canvas.drawImage(nullptr, 0, 0);  // draws nothing
}

TEST(RecordingCanvas, RecordsCallsInOrderWithTheirMatrix) {
  RecordingCanvas canvas({100, 100});
  canvas.save();
  canvas.translate(10, 0);
  canvas.clipRect(Rect::MakeWH(5, 5), true);
  canvas.drawRect(Rect::MakeWH(1, 1), Paint(kRed));
  Paint layer;
  layer.setAlpha(64);
  canvas.saveLayer(nullptr, &layer);
  canvas.restore();
  canvas.restore();
  // translate is logged as setMatrix and clipRect as clipPath. calls[2] is the clip with the
  // anti-alias flag set by the true argument, and calls[3] is the rectangle drawn under the
  // translation.
  EXPECT_EQ(canvas.callNames(), (std::vector<std::string>{"save", "setMatrix", "clipPath", "drawRect", "saveLayer",
                                                          "restore", "restore"}));
  const auto& calls = canvas.calls();
  EXPECT_TRUE(calls[2].antiAlias);
  EXPECT_EQ(calls[3].matrix, Matrix::Translate(10, 0));
  EXPECT_EQ(calls[3].paint.getColor(), kRed);
  EXPECT_EQ(calls[4].paint.getAlpha(), 64u);
  // Each restore matched a save, so the count is back to 1.
  EXPECT_EQ(canvas.getSaveCount(), 1);
}

}  // namespace
}  // namespace corvalynth::gfx
