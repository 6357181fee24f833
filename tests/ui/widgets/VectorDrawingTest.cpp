/*
 * Tests VectorDrawing::parse on the compact binary format written by BinaryIconBuilder and on SVG
 * text, then the VectorDrawing component painted on headless windows, then the icons in the
 * resource bundle. The binary format stores y upwards, so a point is read as height minus y: (3,
 * 0) in a 10-high icon becomes (3, 10). Parser tests cover shapes and paints, fill rules, implied
 * curve points, skipped bytes and truncated input. Component tests cover paint order, tint and
 * scale overrides, the overflow margin and error handling. The bundle tests check painted coverage
 * and compare pixels under the default and a decimal-comma locale.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

#include "foundation/files/Resource.h"
#include "gfx/Canvas.h"
#include "tests/support/DecimalCommaLocale.h"
#include "tests/support/HeadlessDriver.h"
#include "tests/support/TempRoot.h"
#include "tests/ui/widgets/BinaryIconBuilder.h"
#include "ui/core/Property.h"
#include "ui/core/UI.h"
#include "ui/widgets/VectorDrawing.h"

namespace corvalynth::ui {
namespace {

using gfx::Path;
using gfx::Point;
using test::BinaryIconBuilder;

// The path's points in order, for comparison with an expected vector.
std::vector<Point> points(const VectorShape& shape) {
  return shape.path.points();
}

TEST(BinaryIcon, TheHeaderAloneGivesItsSizeAndNoShapes) {
  const VectorDrawingData data = VectorDrawing::parse(BinaryIconBuilder(24, 16).data());
  EXPECT_TRUE(data.shapes.empty());
  EXPECT_EQ(data.width, 24);
  EXPECT_EQ(data.height, 16);
}

TEST(BinaryIcon, YIsStoredUpwards) {
  // The fill colour 0xFF0000 comes back as 0xFFFF0000: full alpha is added.
  const auto data = VectorDrawing::parse(BinaryIconBuilder(20, 10).move(3, 0).line(3, 10).fill(0xFF0000).data());
  ASSERT_EQ(data.shapes.size(), 1u);
  EXPECT_EQ(points(data.shapes[0]), (std::vector<Point>{{3, 10}, {3, 0}}));
  EXPECT_EQ(data.shapes[0].fill->getColor(), 0xFFFF0000);
  EXPECT_FALSE(data.shapes[0].stroke);
}

TEST(BinaryIcon, ShapesNeedAPathAndAPaint) {
  // A fill without path is dropped; a lone start point with a fill is a
  // shape; a path without paint is dropped; the last shape needs no "p".
  const auto data = VectorDrawing::parse(BinaryIconBuilder(10, 10)
                                             .fill(0x00FF00).end()
                                             .move(1, 1).fill(0x0000FF).end()
                                             .move(2, 2).line(3, 3).end()
                                             .line(4, 6).stroke(0x123456, 2)
                                             .data());
  // Traced: the first fill has no path and is dropped. move(1, 1) with a fill gives one point, (1,
  // 9). The unpainted line is dropped. The stroked line(4, 6) starts at (0, 0) and ends flipped at
  // (4, 4).
  ASSERT_EQ(data.shapes.size(), 2u);
  EXPECT_EQ(points(data.shapes[0]), (std::vector<Point>{{1, 9}}));
  EXPECT_EQ(data.shapes[0].fill->getColor(), 0xFF0000FF);
  // Without "m" the contour starts at the origin.
  EXPECT_EQ(points(data.shapes[1]), (std::vector<Point>{{0, 0}, {4, 4}}));
  EXPECT_FALSE(data.shapes[1].fill);
  EXPECT_EQ(data.shapes[1].stroke->getColor(), 0xFF123456);
  EXPECT_EQ(data.shapes[1].stroke->getStrokeWidth(), 2);
}

TEST(BinaryIcon, PaintsAndFillRuleDoNotCarryOver) {
  const auto data = VectorDrawing::parse(BinaryIconBuilder(10, 10)
                                             .move(0, 0).fill(0xFF0000).stroke(0xFF0000, 1).fillRule(1).end()
                                             .move(1, 1).fill(0x00FF00).data());
  ASSERT_EQ(data.shapes.size(), 2u);
  // fillRule(1) makes the first shape even-odd; the next shape is back to winding and has no
  // stroke.
  EXPECT_EQ(data.shapes[0].path.getFillType(), gfx::PathFillType::kEvenOdd);
  EXPECT_EQ(data.shapes[1].path.getFillType(), gfx::PathFillType::kWinding);
  EXPECT_FALSE(data.shapes[1].stroke);
}

TEST(BinaryIcon, FillRuleValues) {
  const struct {
    float value;
    gfx::PathFillType rule;
  } cases[] = {
      {0.0f, gfx::PathFillType::kWinding},
      {-0.0f, gfx::PathFillType::kWinding},
      {2.5f, gfx::PathFillType::kEvenOdd},
      {-1.0f, gfx::PathFillType::kEvenOdd},
      {std::numeric_limits<float>::quiet_NaN(), gfx::PathFillType::kEvenOdd},
  };
  for (const auto& c : cases) {
    // The first fillRule(1) is overridden by the case value. Only 0 and -0 give winding; other
    // values, NaN included, give even-odd.
    const auto data = VectorDrawing::parse(BinaryIconBuilder(1, 1).fillRule(1).fillRule(c.value).move(0, 0).fill(0).data());
    ASSERT_EQ(data.shapes.size(), 1u);
    EXPECT_EQ(data.shapes[0].path.getFillType(), c.rule) << c.value;
  }
}

TEST(BinaryIcon, CurvesTakeTheirImpliedControlPoints) {
  // "v" starts at the remembered point, which survives the "p"; "y" ends at
  // its second control point. Upper-case letters read the same.
  const auto data = VectorDrawing::parse(BinaryIconBuilder(10, 10)
                                             .move(1, 2).fill(0).end()
                                             .curveV(3, 4, 5, 6).curveY(7, 8, 9, 10)
                                             .letter('C').number(0).number(0).number(1).number(1).number(2).number(2)
                                             .stroke(0, 1).data());
  ASSERT_EQ(data.shapes.size(), 2u);
  EXPECT_EQ(data.shapes[1].path.verbs(),
            (std::vector<Path::Verb>{Path::Verb::kMove, Path::Verb::kCubic, Path::Verb::kCubic, Path::Verb::kCubic}));
  // Traced: "v" takes the remembered move point (1, 8) as its first control, then (3, 6) and (5,
  // 4). "y" has controls (7, 2) and (9, 0) and ends at (9, 0). "C" reads (0, 10), (1, 9) and (2,
  // 8).
  EXPECT_EQ(points(data.shapes[1]), (std::vector<Point>{{0, 0}, {1, 8}, {3, 6}, {5, 4}, {7, 2}, {9, 0}, {9, 0},
                                                       {0, 10}, {1, 9}, {2, 8}}));
}

TEST(BinaryIcon, OtherBytesAreSkippedAndNegativeWidthsIgnored) {
  const auto data = VectorDrawing::parse(
      BinaryIconBuilder(10, 10).letter('M').letter('z').move(1, 1).letter('\0').stroke(0xFFFFFF, -4).data());
  ASSERT_EQ(data.shapes.size(), 1u);
  EXPECT_EQ(points(data.shapes[0]), (std::vector<Point>{{1, 9}}));
  EXPECT_EQ(data.shapes[0].stroke->getStrokeWidth(), 0);
}

TEST(BinaryIcon, CutDataNeverReadsPastItsEndAndKeepsTheShapesBefore) {
  // Each prefix is copied into a buffer of its own size, so that the
  // sanitizer build catches any read beyond it.
  const std::string whole = BinaryIconBuilder(10, 10)
                                .move(1, 1).line(2, 2).fill(0xFF0000).end()
                                .move(3, 3).cubic(1, 2, 3, 4, 5, 6).stroke(0x00FF00, 2).data();
  // Prefixes shorter than 17 bytes yield no header (width 0). Prefixes from the end of the first
  // 'p' on hold exactly the first shape. Lengths in between are only checked for not reading past
  // the buffer.
  const std::size_t firstShapeEnd = whole.find('p') + 1;
  for (std::size_t length = 1; length < whole.size(); ++length) {
    const std::unique_ptr<char[]> cut(new char[length]);
    std::copy_n(whole.data(), length, cut.get());
    const auto data = VectorDrawing::parse(std::string_view(cut.get(), length));
    if (length < 17) {
      EXPECT_TRUE(data.shapes.empty()) << length;
      EXPECT_EQ(data.width, 0) << length;
    } else if (length >= firstShapeEnd) {
      ASSERT_GE(data.shapes.size(), 1u) << length;
      EXPECT_EQ(points(data.shapes[0]), (std::vector<Point>{{1, 9}, {2, 8}})) << length;
      // The stroke comes last: the second shape stays without paint until it is whole.
      EXPECT_EQ(data.shapes.size(), 1u) << length;
    }
  }
}

TEST(XmlIcon, DataBeginningWithAnAngleBracketIsReadAsSvg) {
  // A leading '<' selects SVG, and the viewBox gives 8 by 6. Empty input yields no shapes.
  const auto data = VectorDrawing::parse(R"(<svg viewBox="0 0 8 6"><rect width="2" height="2" fill="#f00"/></svg>)");
  EXPECT_EQ(data.width, 8);
  EXPECT_EQ(data.height, 6);
  ASSERT_EQ(data.shapes.size(), 1u);
  EXPECT_TRUE(VectorDrawing::parse("").shapes.empty());
}

// A drawing on a headless window, placed at the top-left corner.
struct DrawingOnWindow {
  platform::HeadlessDriver driver{60, 40};
  boost::shared_ptr<VectorDrawing> drawing = boost::make_shared<VectorDrawing>();

  // The data is set before the drawing joins the window, and the step lays it out and paints it
  // before any check.
  explicit DrawingOnWindow(std::string_view data) {
    drawing->setData(data);
    driver.root().addChild(drawing);
    driver.step();
  }
};

TEST(VectorDrawingComponent, TheFirstShapeLiesOnTop) {
  DrawingOnWindow window(BinaryIconBuilder(20, 20)
                             .move(0, 20).line(10, 20).line(10, 10).line(0, 10).fill(0xFF0000).end()
                             .move(0, 20).line(20, 20).line(20, 0).line(0, 0).fill(0x0000FF).data());
  // The red 10 by 10 square flips to the top-left quarter and the blue one covers all 20 by 20.
  // Red at (5, 5) shows that the first shape is painted on top.
  EXPECT_EQ(window.driver.pixel(5, 5), 0xFFFF0000);
  EXPECT_EQ(window.driver.pixel(15, 15), 0xFF0000FF);
  EXPECT_EQ(window.drawing->getSize(), (gfx::Size{20, 20}));
}

TEST(VectorDrawingComponent, TintScaleAndStrokeWidthOverride) {
  DrawingOnWindow window(BinaryIconBuilder(10, 10).move(0, 5).line(10, 5).stroke(0xFF0000, 1).data());
  VectorDrawing& drawing = *window.drawing;
  writeProperty(drawing, drawing.antiAlias, false);
  writeProperty(drawing, drawing.scale, 2.0f);
  drawing.overrideColor = 0xFF00FF00;
  writeProperty(drawing, drawing.useOverrideColor, true);
  drawing.overrideStrokeWidth = 4;
  writeProperty(drawing, drawing.useOverrideStrokeWidth, true);
  drawing.repaint();
  window.driver.step();
  // Traced: the line at y 5 scaled by 2 lies at y 10, and the 4-unit override width becomes 8
  // pixels, covering 6 to 14. So 7 and 13 are green and 15 is transparent. Anti-aliasing is off so
  // these edges are exact.
  EXPECT_EQ(drawing.getFixedSize(), (gfx::Size{20, 20}));
  // The line at y 5 scaled to 10, 4 units wide (8 pixels) and green.
  EXPECT_EQ(window.driver.pixel(10, 7), 0xFF00FF00);
  EXPECT_EQ(window.driver.pixel(10, 13), 0xFF00FF00);
  EXPECT_EQ(gfx::ColorGetA(window.driver.pixel(10, 15)), 0u);
}

TEST(VectorDrawingComponent, TheOverflowMarginFollowsTheWidestOwnStroke) {
  const struct {
    std::string data;
    int margin;
  } cases[] = {
      {BinaryIconBuilder(4, 4).data(), 0},
      {BinaryIconBuilder(4, 4).move(0, 0).fill(0).data(), 2},
      {BinaryIconBuilder(4, 4).move(0, 0).stroke(0, 3).end().move(0, 0).fill(0).data(), 5},
      {BinaryIconBuilder(4, 4).move(0, 0).stroke(0, 0.5f).data(), 3},
      {BinaryIconBuilder(4, 4).move(0, 0).stroke(0, 1e30f).data(), 1 << 20},
  };
  for (const auto& c : cases) {
    DrawingOnWindow window(c.data);
    // The cases fit 2 plus the widest stroke width rounded up (3 gives 5, 0.5 gives 3), 0 with no
    // shapes, and a cap of 1 << 20.
    EXPECT_EQ(window.drawing->overflowMargin, c.margin);
  }
}

TEST(VectorDrawingComponent, AMalformedSvgKeepsThePictureOrGivesAnEmptyOne) {
  const std::string malformed = R"(<svg viewBox="0,0,24,24"><rect width="2" height="2" fill="#f00"/></svg>)";
  DrawingOnWindow window(BinaryIconBuilder(10, 10).move(0, 0).fill(0).data());
  // setData lets the parse error out as std::out_of_range and keeps the previous single shape.
  EXPECT_THROW(window.drawing->setData(malformed), std::out_of_range);
  EXPECT_EQ(window.drawing->shapes.size(), 1u);

  // A bundle resource never throws: an unreadable or malformed one is empty.
  corvalynth::test::TempRoot root;
  corvalynth::test::writeFile(root.path("Resources/icons/bad.vec"), malformed);
  detail::setResourceFolder(root.path("Resources"));
  // loadResource yields an empty drawing of size 0 by 0 for a malformed file and for a missing
  // one. Cleanup is done by hand since no fixture does it.
  window.drawing->loadResource(L"icons/bad.vec");
  EXPECT_TRUE(window.drawing->shapes.empty());
  window.driver.step();
  EXPECT_EQ(window.drawing->getSize(), (gfx::Size{0, 0}));
  window.drawing->loadResource(L"icons/missing.vec");
  EXPECT_TRUE(window.drawing->shapes.empty());
  releaseResources();
  detail::setResourceFolder("");
}

// The icons the bundle carries, in both forms, each tinted on a dark tile.
TEST(BundledIcons, EachIconReadsAndPaintsItsShape) {
  // Each icon at scale 2 sits on a 56-pixel tile with a 48 by 48 size. Pixels exactly matching the
  // override colour must cover more than a tenth and less than nine tenths of that square.
  const std::wstring names[] = {L"folder", L"warning", L"done", L"cog", L"up_arrow", L"checkbox_checked",
                                L"checkbox_unchecked"};
  detail::setResourceFolder(CORVALYNTH_RESOURCES_DIR);
  platform::HeadlessDriver driver(7 * 56, 56);
  driver.root().setBackgroundColor(0xFF303030);
  std::vector<boost::shared_ptr<VectorDrawing>> drawings;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    auto drawing = boost::make_shared<VectorDrawing>();
    drawing->loadResource(L"icons/" + names[i] + L".vec");
    drawing->scale = 2;
    drawing->useOverrideColor = true;
    drawing->overrideColor = 0xFF54D352;
    drawing->anchorTopLeft(static_cast<float>(i) * 56 + 4, 4);
    driver.root().addChild(drawing);
    drawings.push_back(drawing);
  }
  driver.step();
  for (std::size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(std::string(names[i].begin(), names[i].end()));
    EXPECT_FALSE(drawings[i]->shapes.empty());
    EXPECT_EQ(drawings[i]->getSize(), (gfx::Size{48, 48}));
    // Every icon covers part of its square, never all of it.
    int painted = 0;
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 48; ++x) {
        if (driver.pixel(static_cast<float>(i) * 56 + 4.5f + x, 4.5f + y) == 0xFF54D352) ++painted;
      }
    }
    EXPECT_GT(painted, 48 * 48 / 10);
    EXPECT_LT(painted, 48 * 48 * 9 / 10);
  }
  if (const char* folder = std::getenv("CORVALYNTH_PNG_DIR")) driver.savePng(std::string(folder) + "/icons.png");
  releaseResources();
  detail::setResourceFolder("");
}

// Every pixel of the bundle's icons read and painted afresh, at 4 times
// their size so that a fraction lost shows.
std::vector<gfx::Color> paintBundledIcons(const std::string& png) {
  // At scale 4 on 100-pixel tiles, without an override colour. All 700 by 100 pixel centres are
  // returned in row order for exact comparison.
  const std::wstring names[] = {L"folder", L"warning", L"done", L"cog", L"up_arrow", L"checkbox_checked",
                                L"checkbox_unchecked"};
  detail::setResourceFolder(CORVALYNTH_RESOURCES_DIR);
  platform::HeadlessDriver driver(7 * 100, 100);
  driver.root().setBackgroundColor(0xFF303030);
  for (std::size_t i = 0; i < std::size(names); ++i) {
    auto drawing = boost::make_shared<VectorDrawing>();
    drawing->loadResource(L"icons/" + names[i] + L".vec");
    drawing->scale = 4;
    drawing->anchorTopLeft(static_cast<float>(i) * 100 + 2, 2);
    driver.root().addChild(drawing);
  }
  driver.step();
  std::vector<gfx::Color> pixels;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 700; ++x) pixels.push_back(driver.pixel(x + 0.5f, y + 0.5f));
  }
  if (const char* folder = std::getenv("CORVALYNTH_PNG_DIR")) driver.savePng(std::string(folder) + "/" + png);
  releaseResources();
  detail::setResourceFolder("");
  return pixels;
}

// Paints first under the current locale, then under de_DE with a decimal comma. Any
// locale-dependent reading of numbers in the icon files would show up as a pixel difference. The
// test is skipped when that locale cannot be set.
TEST(BundledIcons, LookTheSameUnderADecimalCommaLocale) {
  const std::vector<gfx::Color> plain = paintBundledIcons("icons_c.png");
  corvalynth::test::DecimalCommaLocale german;
  if (!german.active()) GTEST_SKIP() << german.problem();
  EXPECT_TRUE(paintBundledIcons("icons_de.png") == plain);
}

}  // namespace
}  // namespace corvalynth::ui
