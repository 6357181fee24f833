/*
 * Tests the geometry types: regions as sets of pixels, float and integer rectangles, matrices,
 * paths and rounded rectangles. Each test builds values directly and checks them against worked
 * expectations. twoRects builds the two-rectangle region that several region checks share.
 * Rectangles are half-open, with the right and bottom edges outside.
 */
#include <gtest/gtest.h>

#include "gfx/Matrix.h"
#include "gfx/Path.h"
#include "gfx/Rect.h"
#include "gfx/Region.h"

namespace corvalynth::gfx {
namespace {

// The union of two disjoint rectangles gives a complex region made of both.
Region twoRects(const IRect& a, const IRect& b) {
  Region region(a);
  region.op(b, Region::Op::kUnion);
  return region;
}

TEST(Region, TestsIntersectionAgainstItsRectanglesNotItsBounds) {
  const Region region = twoRects(IRect::MakeLTRB(0, 0, 10, 10), IRect::MakeLTRB(20, 0, 30, 10));
  // Complex means the region is held as more than one rectangle.
  EXPECT_TRUE(region.isComplex());
  EXPECT_EQ(region.getBounds(), IRect::MakeLTRB(0, 0, 30, 10));
  // 12..18 lies in the gap between the rectangles but inside the bounds 0..30, so a check against
  // the bounds alone would report a hit.
  EXPECT_FALSE(region.intersects(IRect::MakeLTRB(12, 0, 18, 10)));
  EXPECT_FALSE(region.intersects(Region(IRect::MakeLTRB(12, 0, 18, 10))));
  EXPECT_TRUE(region.intersects(IRect::MakeLTRB(9, 9, 12, 12)));
  EXPECT_FALSE(region.intersects(IRect::MakeLTRB(10, 0, 20, 10)));  // right edges are outside
  EXPECT_TRUE(region.contains(29, 9));
  EXPECT_FALSE(region.contains(30, 0));
}

TEST(Region, OperationsCombinePixelSets) {
  Region region(IRect::MakeLTRB(0, 0, 10, 10));
  // op returns whether the result is non-empty: 0..10 meets 5..15 in 5..10.
  EXPECT_TRUE(region.op(IRect::MakeLTRB(5, 5, 15, 15), Region::Op::kIntersect));
  EXPECT_EQ(region, Region(IRect::MakeLTRB(5, 5, 10, 10)));
  // Removing rows 5..7 leaves x 5..10 by y 7..10.
  region.op(IRect::MakeLTRB(5, 5, 10, 7), Region::Op::kDifference);
  EXPECT_EQ(region, Region(IRect::MakeLTRB(5, 7, 10, 10)));
  EXPECT_FALSE(region.op(IRect::MakeLTRB(50, 50, 60, 60), Region::Op::kIntersect));
  EXPECT_TRUE(region.isEmpty());
  // An empty rectangle makes an empty region.
  EXPECT_TRUE(Region(IRect::MakeLTRB(3, 3, 3, 9)).isEmpty());

  Region copy = twoRects(IRect::MakeWH(2, 2), IRect::MakeXYWH(4, 4, 2, 2));
  // The copy is independent, so translating it leaves the original's bounds unchanged.
  Region moved = copy;
  moved.translate(10, 0);
  EXPECT_EQ(copy.getBounds(), IRect::MakeWH(6, 6));
  EXPECT_EQ(moved.getBounds(), IRect::MakeLTRB(10, 0, 16, 6));
}

TEST(Region, ScaleDownKeepsTheShapeAndFollowsPixelCentres) {
  const IRect limit = IRect::MakeLTRB(-100000, -100000, 100000, 100000);
  struct Case {
    IRect device;
    float scale;
    IRect expected;
  };
  const Case cases[] = {
      {IRect::MakeLTRB(10, 10, 20, 20), 2, IRect::MakeLTRB(5, 5, 10, 10)},
      // Edges at 5.5 and 10.5: a pixel whose centre lies on an edge goes to the
      // side after it, as when the scaled outline is filled.
      {IRect::MakeLTRB(11, 11, 21, 21), 2, IRect::MakeLTRB(6, 6, 11, 11)},
      {IRect::MakeLTRB(0, 0, 1, 1), 2, IRect::MakeLTRB(0, 0, 1, 1)},  // the centre 0.5 on the far edge
      {IRect::MakeLTRB(1, 1, 2, 2), 2, IRect()},  // 0.5..1 holds no centre after an edge
      {IRect::MakeLTRB(0, 0, 3, 3), 1.5f, IRect::MakeLTRB(0, 0, 2, 2)},
      {IRect::MakeLTRB(10, 10, 20, 20), 1, IRect::MakeLTRB(10, 10, 20, 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    // Each device edge is divided by the scale, and pixel i, whose centre is i + 0.5, is kept when
    // its centre lies after the left edge and not after the right edge. For example, 11..21 over 2
    // gives 5.5..10.5, which keeps pixels 6 through 10.
    const Region scaled = Region(c.device).scaledDown(c.scale, limit);
    EXPECT_EQ(scaled.getBounds(), c.expected);
  }
  const Region two = twoRects(IRect::MakeLTRB(0, 0, 10, 10), IRect::MakeLTRB(20, 0, 30, 10));
  // Each rectangle is scaled on its own: 0..10 becomes 0..5 and 20..30 becomes 10..15, and the gap
  // stays.
  EXPECT_EQ(two.scaledDown(2, limit).rects(),
            (std::vector<IRect>{IRect::MakeLTRB(0, 0, 5, 5), IRect::MakeLTRB(10, 0, 15, 5)}));
  // At scale 1 the width of 400000 exceeds the limit, so the result is cut at the limit's right
  // edge of 100000.
  EXPECT_EQ(Region(IRect::MakeLTRB(0, 0, 400000, 10)).scaledDown(1, limit).getBounds(),
            IRect::MakeLTRB(0, 0, 100000, 10));
}

TEST(Rect, RoundOutWidensAndSaturates) {
  // roundOut takes the floor of left and top and the ceiling of right and bottom, so the box never
  // shrinks.
  EXPECT_EQ(Rect::MakeLTRB(0.5f, -0.5f, 9.01f, 10).roundOut(), IRect::MakeLTRB(0, -1, 10, 10));
  // Out-of-range edges saturate at ±2147483520, the largest float below 2^31.
  EXPECT_EQ(Rect::MakeLTRB(-3e9f, -1e30f, 3e9f, 1e30f).roundOut(),
            IRect::MakeLTRB(-2147483520, -2147483520, 2147483520, 2147483520));
  // Each edge goes to the nearest integer with halves rounding up: 1.5 becomes 2 and 4.5 becomes
  // 5, while 2.49 becomes 2.
  EXPECT_EQ(Rect::MakeLTRB(1.5f, 2.49f, 3.5f, 4.5f).round(), IRect::MakeLTRB(2, 2, 4, 5));
}

TEST(Matrix, ConcatenatesMapsAndInverts) {
  Matrix m = Matrix::Translate(10, 20);
  m.preScale(2, 3);  // scale first, then translate
  // (1,1) scaled by (2,3) is (2,3), and adding (10,20) gives (12,23).
  EXPECT_EQ(m.mapXY(1, 1), (Point{12, 23}));
  EXPECT_EQ(m.mapRect(Rect::MakeLTRB(0, 0, 1, 1)), Rect::MakeLTRB(10, 20, 12, 23));
  Matrix inverse;
  ASSERT_TRUE(m.invert(&inverse));
  EXPECT_NEAR(inverse.mapXY(12, 23).x, 1, 1e-5);
  EXPECT_NEAR(inverse.mapXY(12, 23).y, 1, 1e-5);
  // A zero scale collapses an axis, so no inverse exists.
  EXPECT_FALSE(Matrix::Scale(0, 1).invert(&inverse));

  // A quarter turn maps exactly, and a rectangle to its bounding box.
  const Matrix turn = Matrix::RotateDeg(90);
  EXPECT_EQ(turn.mapXY(1, 0), (Point{0, 1}));
  // A quarter turn maps (x,y) to (-y,x). The corners (4,0), (4,2) and (0,2) go to (0,4), (-2,4)
  // and (-2,0), which bound -2..0 by 0..4.
  EXPECT_EQ(turn.mapRect(Rect::MakeLTRB(0, 0, 4, 2)), Rect::MakeLTRB(-2, 0, 0, 4));
  // The rotated 2x2 square's bounding box is as wide as its diagonal, 2√2 ≈ 2.828.
  EXPECT_NEAR(Matrix::RotateDeg(45).mapRect(Rect::MakeLTRB(-1, -1, 1, 1)).width(), 2.8284271f, 1e-5f);
}

TEST(Path, RelativeSegmentsAndContoursFollowTheLastPoint) {
  Path path;
  path.rLineTo(5, 0);  // an empty path starts at the origin
  path.rLineTo(0, 5).close();
  path.rLineTo(1, 1);  // after a close: from the contour's start
  Point last;
  ASSERT_TRUE(path.getLastPt(&last));
  EXPECT_EQ(last, (Point{1, 1}));
  // Starting on an empty path, and starting again after a close, each put a kMove to the implied
  // start point first.
  EXPECT_EQ(path.verbs(), (std::vector<Path::Verb>{Path::Verb::kMove, Path::Verb::kLine, Path::Verb::kLine,
                                                  Path::Verb::kClose, Path::Verb::kMove, Path::Verb::kLine}));

  Path shapes;
  shapes.addRect(Rect::MakeLTRB(0, 0, 4, 2));
  shapes.addCircle(10, 10, 2);
  shapes.addCircle(0, 0, 0);  // nothing
  // The circle at (10,10) with radius 2 spans 8..12. Joined with the 0..4 by 0..2 rectangle, this
  // gives 0..12 on both axes.
  EXPECT_EQ(shapes.getBounds(), Rect::MakeLTRB(0, 0, 12, 12));
  shapes.transform(Matrix::Translate(1, 1));
  EXPECT_EQ(shapes.getBounds(), Rect::MakeLTRB(1, 1, 13, 13));
}

TEST(RRect, ShrinksRadiiThatDoNotFit) {
  // The two vertical radii of 4 need 8 units but the height is 4, so both radii are halved. The x
  // radius is halved too, giving (2,2).
  const RRect r = RRect::MakeRectXY(Rect::MakeWH(10, 4), 4, 4);
  EXPECT_EQ(r.radii(RRect::kUpperLeft), (Vector{2, 2}));
  EXPECT_FALSE(r.isRect());
  // A zero x radius leaves every corner square, so the shape counts as a plain rectangle.
  EXPECT_TRUE(RRect::MakeRectXY(Rect::MakeWH(10, 4), 0, 3).isRect());
}

}  // namespace
}  // namespace corvalynth::gfx
