/*
 * Tests fonts, typefaces and the default font manager against real font files and the system's
 * fontconfig setup. The tests cover measurement and metrics, UTF-8 decoding, where drawn text
 * lands, the manager's family and style lists, face matching and caching, and loading faces from
 * files or bytes. roboto() loads a face from the folder named by CORVALYNTH_RESOURCES_DIR, and
 * most tests build Font objects on that face. The manager tests need the DejaVu Sans family to be
 * installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/weak_ptr.hpp>

#include "gfx/Canvas.h"
#include "gfx/Font.h"
#include "gfx/FontMgr.h"
#include "gfx/Surface.h"

namespace corvalynth::gfx {
namespace {

// EXPECT rather than ASSERT, since a gtest fatal assertion cannot be used in a function that
// returns a value. A missing file yields a null typeface.
boost::shared_ptr<Typeface> roboto() {
  auto typeface = Typeface::MakeFromFile(CORVALYNTH_RESOURCES_DIR "/fonts/Roboto-Regular.ttf");
  EXPECT_TRUE(typeface);
  return typeface;
}

TEST(Font, MeasuresTextAsTheSumOfAdvances) {
  const Font font(roboto(), 15);
  const float m = font.measureText(std::string_view("M"));
  EXPECT_GT(m, 5);
  EXPECT_FLOAT_EQ(font.measureText(std::string_view("MM")), 2 * m);
  // Wide and narrow strings of the same ASCII text measure the same.
  EXPECT_FLOAT_EQ(font.measureText(std::wstring_view(L"MM")), 2 * m);
  // Advances scale linearly with size, so going from 15 to 30 doubles the width.
  EXPECT_FLOAT_EQ(Font(roboto(), 30).measureText(std::string_view("M")), 2 * m);
  // Emboldening draws heavier but measures the same.
  Font bold = font;
  bold.setEmbolden(true);
  EXPECT_FLOAT_EQ(bold.measureText(std::string_view("M")), m);

  Rect bounds;
  // Bounds use y growing downward from the baseline, so ink above the baseline gives a negative
  // top.
  const float width = font.measureText(std::string_view("Hi"), &bounds);
  EXPECT_GT(bounds.height(), 8);
  EXPECT_LT(bounds.top, 0);  // above the baseline
  EXPECT_LE(bounds.right, width + 1);
  // An empty string has no advances to sum, so it measures zero.
  EXPECT_FLOAT_EQ(font.measureText(std::string_view("")), 0);
}

TEST(Font, ReportsMetricsScaledToItsSize) {
  FontMetrics metrics;
  const float spacing = Font(roboto(), 20).getMetrics(&metrics);
  EXPECT_LT(metrics.ascent, -15);
  EXPECT_GT(metrics.descent, 3);
  EXPECT_GT(metrics.capHeight, 12);
  EXPECT_LT(metrics.capHeight, -metrics.ascent);
  float thickness = 0;
  EXPECT_TRUE(metrics.hasUnderlineThickness(&thickness));
  EXPECT_GT(thickness, 0.5f);
  // The returned spacing is descent - ascent + leading. Because ascent is negative, an ascent of
  // -18 with a descent of 5 and no leading would give 23.
  EXPECT_FLOAT_EQ(spacing, metrics.descent - metrics.ascent + metrics.leading);
}

TEST(Font, DecodesUtf8AndReplacesBrokenSequences) {
  // A truncated sequence becomes one U+FFFD. In the overlong and surrogate cases each rejected
  // byte is replaced on its own, so the number of U+FFFD equals the number of bytes rejected.
  EXPECT_EQ(decodeUtf8("a\xC3\xA9\xE2\x80\xA6"), U"a\u00E9\u2026");
  EXPECT_EQ(decodeUtf8("\xC3"), U"\uFFFD");
  EXPECT_EQ(decodeUtf8("\xC0\xAF!"), U"\uFFFD\uFFFD!");  // overlong
  EXPECT_EQ(decodeUtf8("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");  // a surrogate
}

TEST(Font, DrawnTextLiesWhereItIsMeasured) {
  auto surface = Surface::MakeRaster(100, 30);
  const Font font(roboto(), 20);
  Paint paint(0xFF000000);
  paint.setAntiAlias(true);
  surface->getCanvas()->drawSimpleText(std::string_view("HH"), 10, 20, font, paint);
  IRect ink;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 100; ++x) {
      // Only pixels with alpha above 64 count, so the faint anti-aliased fringe does not widen the
      // box.
      if (ColorGetA(surface->getPixel(x, y)) > 64) ink.join(IRect::MakeXYWH(x, y, 1, 1));
    }
  }
  Rect bounds;
  font.measureText(std::string_view("HH"), &bounds);
  // Measured bounds are relative to the origin (10, 20) passed to drawSimpleText. The 1.5-pixel
  // tolerance allows for anti-aliasing and rounding.
  EXPECT_NEAR(ink.left, 10 + bounds.left, 1.5);
  EXPECT_NEAR(ink.right, 10 + bounds.right, 1.5);
  EXPECT_NEAR(ink.top, 20 + bounds.top, 1.5);
  // Bottom edges are exclusive, so 20 means the last inked row is 19, just above the baseline.
  EXPECT_EQ(ink.bottom, 20);  // H stands on the baseline
}

TEST(FontMgr, ListsFamiliesWithStylesOnTheOpenTypeScales) {
  const auto manager = FontMgr::RefDefault();
  int dejaVu = -1;
  // Scans every family, and the last one named DejaVu Sans wins.
  for (int i = 0; i < manager->countFamilies(); ++i) {
    if (manager->getFamilyName(i) == "DejaVu Sans") dejaVu = i;
  }
  ASSERT_GE(dejaVu, 0);
  const auto styles = manager->createStyleSet(dejaVu);
  std::vector<std::tuple<int, int, int>> found;
  for (int i = 0; i < styles->count(); ++i) {
    FontStyle style;
    // The style name is not needed here, so nullptr is passed for it.
    styles->getStyle(i, &style, nullptr);
    found.emplace_back(style.weight(), style.width(), style.slant());
  }
  auto has = [&found](int weight, int width, int slant) {
    return std::find(found.begin(), found.end(), std::make_tuple(weight, width, slant)) != found.end();
  };
  EXPECT_TRUE(has(400, 5, FontStyle::kUpright_Slant));
  EXPECT_TRUE(has(700, 5, FontStyle::kOblique_Slant));
  EXPECT_TRUE(has(700, 4, FontStyle::kUpright_Slant));  // DejaVu Sans Condensed Bold
  EXPECT_EQ(manager->createStyleSet(-1), nullptr);

  // Fontconfig widths map onto the 1..9 width scale: 50 to the narrowest (1), 100 to normal (5),
  // 200 to the widest (9), and 87 to 4.
  EXPECT_EQ(FontMgr::widthFromFontconfig(100), 5);
  EXPECT_EQ(FontMgr::widthFromFontconfig(50), 1);
  EXPECT_EQ(FontMgr::widthFromFontconfig(200), 9);
  EXPECT_EQ(FontMgr::widthFromFontconfig(87), 4);
  EXPECT_EQ(FontMgr::weightFromFontconfig(200), 700);  // FC_WEIGHT_BOLD
  EXPECT_EQ(FontMgr::weightFromFontconfig(80), 400);  // FC_WEIGHT_REGULAR
}

TEST(FontMgr, MatchesEachFamilyAndStyleOnceAndKeepsTheFace) {
  const auto manager = FontMgr::RefDefault();
  // Nobody else holds the face: the manager keeps it, so the next request is
  // answered without asking fontconfig again.
  boost::weak_ptr<Typeface> matched = manager->legacyMakeTypeface("DejaVu Sans", FontStyle::Bold());
  ASSERT_FALSE(matched.expired());
  EXPECT_EQ(manager->legacyMakeTypeface("DejaVu Sans", FontStyle::Bold()), matched.lock());
  // A different style gets a different face.
  EXPECT_NE(manager->legacyMakeTypeface("DejaVu Sans", FontStyle::Normal()), matched.lock());
  // Every default font shares the one default face.
  EXPECT_EQ(Font().getTypeface(), Font().getTypeface());
  // An empty family name with the normal style resolves to the same default face.
  EXPECT_EQ(Font().getTypeface(), manager->legacyMakeTypeface("", FontStyle::Normal()));
}

TEST(Typeface, LoadsFacesFromFilesAndMemoryAndRefusesOthers) {
  const auto fromFile = roboto();
  EXPECT_EQ(fromFile->familyName(), "Roboto");
  // Loading the same file again returns the very same typeface object, because EXPECT_EQ compares
  // the pointers.
  EXPECT_EQ(Typeface::MakeFromFile(CORVALYNTH_RESOURCES_DIR "/fonts/Roboto-Regular.ttf"), fromFile);
  const std::string garbage(1000, 'x');
  // Bytes that are not a font, a null buffer and a missing file each yield no typeface.
  EXPECT_FALSE(Typeface::MakeFromData(garbage.data(), garbage.size()));
  EXPECT_FALSE(Typeface::MakeFromData(nullptr, 0));
  EXPECT_FALSE(Typeface::MakeFromFile("/nonexistent/font.ttf"));
  const auto fallback = Typeface::MakeDefault();
  ASSERT_TRUE(fallback);
  EXPECT_GT(fallback->countGlyphs(), 100);
  // A non-zero glyph id shows that 'A' maps to a real glyph rather than to glyph 0.
  EXPECT_NE(fallback->unicharToGlyph(U'A'), 0);
}

}  // namespace
}  // namespace corvalynth::gfx
