/*
 * Tests the SVG icon reader. It covers view-box parsing, colour strings, path data and
 * single-number reads, and checks that numbers read the same under a comma locale. It also covers
 * basic shapes, inheritance through groups, inline styles, tolerance of malformed documents, and
 * the text scanner beneath the reader. svg() wraps a body in an svg element with a view box, 0 0
 * 24 24 by default, so most cases state only the shapes. A rejected view box or group transform
 * throws std::out_of_range, while a malformed document yields a partial or empty result.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "tests/support/DecimalCommaLocale.h"
#include "ui/widgets/SvgIconReader.h"
#include "ui/widgets/TextScanner.h"
#include "ui/widgets/VectorDrawing.h"

namespace corvalynth::ui {
namespace {

using gfx::Path;
using gfx::Point;
using Verb = gfx::Path::Verb;

std::string svg(const std::string& body, const std::string& viewBox = "0 0 24 24") {
  return "<svg viewBox=\"" + viewBox + "\">" + body + "</svg>";
}

TEST(SvgIcon, ViewBox) {
  // Width and height come from the third and fourth view-box fields.
  EXPECT_EQ(VectorDrawing::parseXml(svg("")).width, 24);
  EXPECT_EQ(VectorDrawing::parseXml(svg("", "1 2 30 40")).height, 40);
  // Two blanks after the first number shift every field.
  const auto shifted = VectorDrawing::parseXml(svg("", "0  0 24 24"));
  EXPECT_EQ(shifted.width, 0);
  EXPECT_EQ(shifted.height, 24);
  // A view box separated by commas, or a missing one, throws instead of defaulting.
  EXPECT_THROW(VectorDrawing::parseXml(svg("", "0,0,24,24")), std::out_of_range);
  EXPECT_THROW(VectorDrawing::parseXml("<svg width=\"3\"></svg>"), std::out_of_range);
}

TEST(SvgIcon, Colours) {
  const struct {
    const char* value;
    std::optional<gfx::Color> color;
  } cases[] = {
      {"#ff0000", 0xFFFF0000},        {"#f00", 0xFFFF0000},       {"rgb(255, 0, 0)", 0xFFFF0000},
      {"#FF0000", 0xFF000000},        {"#0a0b0c99", 0xFF0A0B0C},  {"white", 0xFFFFFFFF},
      {"rgb( 1,2 , 3)", 0xFF010203},  {"#ff00", std::nullopt},    {"red", std::nullopt},
      {"none", std::nullopt},         {"", std::nullopt},         {"rgb(1, 2)", std::nullopt},
      {"rgb 1, 2, 3", std::nullopt},  {"rgb(x, 2, 3)", std::nullopt}, {"rgb(1, 2, 99999999999)", std::nullopt},
  };
  // Each case expects either no paint or a paint of the given opaque colour. Three-digit hex
  // expands, the alpha digits of eight-digit hex are dropped, and rgb() allows spaces around its
  // numbers. Other names, malformed forms and channels out of range give no paint.
  for (const auto& c : cases) {
    const auto paint = parseSvgColor(c.value);
    ASSERT_EQ(paint.has_value(), c.color.has_value()) << c.value;
    if (paint) {
      EXPECT_EQ(paint->getColor(), *c.color) << c.value;
    }
  }
}

TEST(SvgIcon, PathData) {
  const struct {
    const char* data;
    std::vector<Verb> verbs;
    std::vector<Point> points;
  } cases[] = {
      {"M0 0 L10 0 10 10 Z", {Verb::kMove, Verb::kLine, Verb::kLine, Verb::kClose}, {{0, 0}, {10, 0}, {10, 10}}},
      {"M0 0 10 10", {}, {}},
      {"M0 0 A1 1 0 0 1 5 5", {}, {}},
      {"M10-5", {Verb::kMove}, {{10, -5}}},
      {"M1 2 h3 V7 H0 v-1", {Verb::kMove, Verb::kLine, Verb::kLine, Verb::kLine, Verb::kLine},
       {{1, 2}, {4, 2}, {4, 7}, {0, 7}, {0, 6}}},
      // The "s" curve reflects the last control point of the "c" curve.
      {"M0 0 c1 1 2 2 3 3 s4 4 5 5", {Verb::kMove, Verb::kCubic, Verb::kCubic},
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {7, 7}, {8, 8}}},
      {"M0 0 Q1 0 2 2 T4 4", {Verb::kMove, Verb::kQuad, Verb::kQuad}, {{0, 0}, {1, 0}, {2, 2}, {3, 4}, {4, 4}}},
      // Without a curve before it, "S" starts at the current point.
      {"M1 1 S2 2 3 3", {Verb::kMove, Verb::kCubic}, {{1, 1}, {1, 1}, {2, 2}, {3, 3}}},
      {"M0,0 l.5,1.5 -1-1", {Verb::kMove, Verb::kLine, Verb::kLine}, {{0, 0}, {0.5f, 1.5f}, {-0.5f, 0.5f}}},
      {"M1e1 0", {}, {}},
      {"M0 0 L", {Verb::kMove, Verb::kLine}, {{0, 0}, {0, 0}}},
  };
  // Relative commands add to the current point: from (1, 2), h3 reaches (4, 2) and v-1 later takes
  // (0, 7) to (0, 6). T mirrors Q's control point (1, 0) about (2, 2) to (3, 4). Extra pairs after
  // M, arcs or exponents make the whole path empty, and an L with no numbers lines to (0, 0).
  for (const auto& c : cases) {
    const Path path = parsePathData(c.data);
    EXPECT_EQ(path.verbs(), c.verbs) << c.data;
    EXPECT_EQ(path.points(), c.points) << c.data;
    // Every parsed path uses the even-odd fill rule.
    EXPECT_EQ(path.getFillType(), gfx::PathFillType::kEvenOdd);
  }
}

TEST(SvgIcon, Numbers) {
  const struct {
    const char* text;
    float value;
    int end;
  } cases[] = {
      {" ,-1.5, 2", -1.5f, 8}, {"+3", 0, 0}, {"1e5 x", 100000, 1}, {"", 0, 0}, {"-", 0, 1}, {".", 0, 1},
  };
  // Each case gives the value read and the index left behind. Separators after a number are
  // consumed too, so -1.5 ends at 8, just before the 2. A leading plus reads nothing and leaves
  // the index at 0. A lone sign or point reads as 0 after consuming one character.
  for (const auto& c : cases) {
    int index = 0;
    EXPECT_EQ(readNumber(c.text, index), c.value) << c.text;
    EXPECT_EQ(index, c.end) << c.text;
  }
}

// Fractions in view boxes, path data, point lists, shape attributes and
// group transforms, read under a locale whose decimal mark is a comma.
TEST(SvgIcon, FractionsAreReadUnderADecimalCommaLocale) {
  test::DecimalCommaLocale german;
  // The test is skipped, with the reason reported, when the comma locale cannot be set up.
  if (!german.active()) GTEST_SKIP() << german.problem();
  int index = 0;
  EXPECT_EQ(readNumber("2.5", index), 2.5f);
  EXPECT_EQ(atofView("-0.75px"), -0.75f);
  const auto data = VectorDrawing::parseXml(svg(
      R"~(<path d="M0.5 1.25 L10.75 1.25"/>)~"
      R"~(<polygon points="0.5,0.5 2.5,0.5 2.5,3.5"/>)~"
      R"~(<g transform="matrix(0.5,0,0,0.5,1.5,0)"><rect x="1.5" y="0" width="2.5" height="1"/></g>)~",
      "0 0 24.5 12.25"));
  EXPECT_EQ(data.width, 24.5f);
  EXPECT_EQ(data.height, 12.25f);
  ASSERT_EQ(data.shapes.size(), 3u);
  EXPECT_EQ(data.shapes[0].path.points(), (std::vector<Point>{{0.5f, 1.25f}, {10.75f, 1.25f}}));
  // The polygon's bounds span its points, from 0.5 to 2.5 across and from 0.5 to 3.5 down.
  EXPECT_EQ(data.shapes[1].path.getBounds(), gfx::Rect::MakeLTRB(0.5f, 0.5f, 2.5f, 3.5f));
  // x from 1.5 to 4 halved, then moved by 1.5.
  EXPECT_EQ(data.shapes[2].path.getBounds(), gfx::Rect::MakeLTRB(2.25f, 0, 3.5f, 0.5f));
}

TEST(SvgIcon, Shapes) {
  const auto data = VectorDrawing::parseXml(svg(
      R"~(<circle cx="5" cy="5" r="2" fill="#fff"/>)~"
      R"~(<circle x="5" y="6" r="0" fill="#fff"/>)~"
      R"~(<rect x="1" y="2" width="3" height="4" rx="1" stroke="#000"/>)~"
      R"~(<polygon points="0 0 4 0 4 4"/><polyline points="0,0 4,0 4,4 x 9 9"/>)~"
      R"~(<line x1="0" y1="0" x2="5" y2="5" fill="#fff"/>)~"));
  // Six elements give five shapes: the line element adds none, so index 4 is the polyline.
  ASSERT_EQ(data.shapes.size(), 5u);
  // cx and cy are not read: the circle lies around the origin.
  EXPECT_EQ(data.shapes[0].path.getBounds(), gfx::Rect::MakeLTRB(-2, -2, 2, 2));
  EXPECT_TRUE(data.shapes[1].path.isEmpty());
  // The rect's bounds run from (1, 2) to 1 + 3 = 4 and 2 + 4 = 6.
  EXPECT_EQ(data.shapes[2].path.getBounds(), gfx::Rect::MakeLTRB(1, 2, 4, 6));
  EXPECT_NE(data.shapes[2].path.countVerbs(), 5);  // rounded, not a plain rectangle
  EXPECT_TRUE(data.shapes[2].stroke);
  // A rect given only a stroke gets no fill.
  EXPECT_FALSE(data.shapes[2].fill);
  EXPECT_EQ(data.shapes[3].path.verbs().back(), Verb::kClose);
  // The polyline stops reading its points at the "x", keeping three points and adding no close.
  EXPECT_EQ(data.shapes[4].path.verbs(), (std::vector<Verb>{Verb::kMove, Verb::kLine, Verb::kLine}));
  EXPECT_EQ(data.shapes[3].path.getFillType(), gfx::PathFillType::kEvenOdd);
}

TEST(SvgIcon, Groups) {
  const auto data = VectorDrawing::parseXml(svg(
      R"~(<g fill="#ffffff" stroke="#f00"><g transform="matrix(2,0,0,2,10,10)">)~"
      R"~(<rect width="1" height="1" fill="none"/><path d="M0 0 L1 0" fill="#000" transform="matrix(9,0,0,9,0,0)"/>)~"
      R"~(</g></g><rect width="1" height="1"/>)~"));
  ASSERT_EQ(data.shapes.size(), 3u);
  // The two nested groups scale by 2 and then shift by 10, so the unit rect becomes 10 to 12 on
  // each axis. The fill and stroke are inherited from the outer group.
  EXPECT_EQ(data.shapes[0].path.getBounds(), gfx::Rect::MakeLTRB(10, 10, 12, 12));
  EXPECT_EQ(data.shapes[0].fill->getColor(), 0xFFFFFFFF);
  EXPECT_EQ(data.shapes[0].stroke->getColor(), 0xFFFF0000);
  // The own fill wins; a transform on a shape is not read.
  EXPECT_EQ(data.shapes[1].fill->getColor(), 0xFF000000);
  // The path's end (1, 0) maps to (2 * 1 + 10, 10), which shows that only the group's matrix
  // applied.
  EXPECT_EQ(data.shapes[1].path.points().back(), (Point{12, 10}));
  // A rect outside every group inherits no fill.
  EXPECT_FALSE(data.shapes[2].fill);

  // A transform that is not a full six-value matrix throws only when the group holds a shape; an
  // empty group with the same transform is accepted.
  EXPECT_THROW(VectorDrawing::parseXml(svg(R"~(<g transform="scale"><rect/></g>)~")), std::out_of_range);
  EXPECT_THROW(VectorDrawing::parseXml(svg(R"~(<g transform="matrix(1,0,0,1)"><rect/></g>)~")), std::out_of_range);
  EXPECT_NO_THROW(VectorDrawing::parseXml(svg(R"~(<g transform="matrix(1,0,0,1)"></g>)~")));
}

TEST(SvgIcon, Styles) {
  const auto data = VectorDrawing::parseXml(svg(
      R"~(<rect width="1" height="1" style="fill:#000000;stroke-width:2;stroke: #ffffff"/>)~"
      R"~(<rect width="1" height="1" fill="white" style="fill:#000000"/>)~"));
  ASSERT_EQ(data.shapes.size(), 2u);
  // Style declarations are split at semicolons and may have spaces after the colon.
  EXPECT_EQ(data.shapes[0].fill->getColor(), 0xFF000000);
  EXPECT_EQ(data.shapes[0].stroke->getColor(), 0xFFFFFFFF);
  // When a fill attribute and a style fill are both given, the attribute's white is kept.
  EXPECT_EQ(data.shapes[1].fill->getColor(), 0xFFFFFFFF);
}

TEST(SvgIcon, DocumentStructure) {
  const struct {
    std::string document;
    std::size_t shapes;
    float width;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE svg>\n<!-- a > b -->" + svg("<rect width=\"1\" height=\"1\"/>"), 1, 24},
      {svg("<defs/><g/><rect width=\"1\" height=\"1\"/>"), 1, 24},
      {svg("<title>Icon</title><rect/>"), 0, 24},
      {svg("<rect width='1' height='1'/>"), 0, 0},
      {svg("<g><rect/></path></g>"), 0, 0},
      {svg("<rect/></g>"), 0, 0},
      {"<g>" + svg("<rect/>") + "</g>", 0, 0},
      {svg("<rect/><rect"), 1, 24},
      {svg("<rect/><!-- open"), 1, 24},
      {svg("<rect/>") + "<rect/>", 2, 24},
  };
  // The XML prolog, doctype and comments are skipped, and defs or empty groups add nothing. After
  // a title element no shapes are read. Single quotes, mismatched closing tags and an svg nested
  // in a group give neither shapes nor size. A truncated tail keeps what came before, and elements
  // after the closing svg are still read.
  for (const auto& c : cases) {
    const auto data = VectorDrawing::parseXml(c.document);
    EXPECT_EQ(data.shapes.size(), c.shapes) << c.document;
    EXPECT_EQ(data.width, c.width) << c.document;
  }
}

TEST(TextScannerTest, TokensAndBalancedSpans) {
  TextScanner scanner("  a_b-c /* //x\n<p q=\"1 \" \" >");
  // With true the scanner only looks ahead: "_" counts as a word character, and the position stays
  // at 0.
  EXPECT_EQ(scanner.next(true, "_"), "a_b");
  EXPECT_EQ(scanner.position(), 0u);
  // With false the token is consumed, "-" joins the word characters, and the token's start after
  // the two blanks is 2.
  EXPECT_EQ(scanner.next(false, "_-"), "a_b-c");
  EXPECT_EQ(scanner.tokenStart(), 2u);
  // Comment markers come back as ordinary tokens.
  EXPECT_EQ(scanner.next(), "/*");
  EXPECT_EQ(scanner.next(), "//");
  EXPECT_EQ(scanner.next(), "x");
  EXPECT_EQ(scanner.line(), 0u);
  // The newline inside the span moves line() from 0 to 1.
  EXPECT_EQ(scanner.extractBalanced("<", ">", true), "<p q=\"1 \" \" >");
  EXPECT_EQ(scanner.line(), 1u);
  EXPECT_EQ(scanner.next(), "");

  TextScanner nested("(a (b) /* ) */ c)");
  // The ")" inside the block comment is not counted, so the span runs to the final parenthesis.
  EXPECT_EQ(nested.extractBalanced("(", ")", false), "(a (b) /* ) */ c)");
  TextScanner unclosed("(a (b)");
  // An unclosed span returns an empty string and leaves the position at 0.
  EXPECT_EQ(unclosed.extractBalanced("(", ")", true), "");
  EXPECT_EQ(unclosed.position(), 0u);
  // An empty search string matches. A match sets the token start to the match (4) and the position
  // just past it (5).
  EXPECT_TRUE(unclosed.find(""));
  EXPECT_FALSE(unclosed.find("z"));
  EXPECT_TRUE(unclosed.find("b"));
  EXPECT_EQ(unclosed.tokenStart(), 4u);
  EXPECT_EQ(unclosed.position(), 5u);
}

}  // namespace
}  // namespace corvalynth::ui
