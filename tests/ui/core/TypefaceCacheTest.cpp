/*
 * Checks how typefaces and images are resolved from a temporary resource folder and cached by key.
 * Before each test, the fixture copies four Roboto faces from the bundled fonts into a folder
 * under a TempRoot and points resource lookup at it. After each test, it releases the font caches
 * and resources and clears the folder setting. The family "Sans" resolves to those Roboto faces,
 * and names ending in lower-case .ttf load a resource file. Other names go to the platform's
 * families, with the legacy default typeface as the expected fallback. Font bytes that are no
 * font, and images that fail, are cached as empty results.
 */
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "foundation/files/Resource.h"
#include "gfx/Canvas.h"
#include "gfx/FontMgr.h"
#include "gfx/Image.h"
#include "gfx/Surface.h"
#include "gfx/Typeface.h"
#include "tests/support/TempRoot.h"
#include "ui/core/Graphics.h"

namespace corvalynth {
namespace {

using gfx::FontStyle;

// The resources directory macro is joined with the literal at compile time; faces are read from
// here and copied into the test's folder.
const std::string kBundleFonts = CORVALYNTH_RESOURCES_DIR "/fonts/";

// A resource folder with the bundle's four Roboto faces and room for more.
class TypefaceCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* face : {"Roboto-Regular", "Roboto-Bold", "Roboto-Italic", "Roboto-BoldItalic"}) {
      const std::string bytes = test::readFile(kBundleFonts + face + ".ttf");
      // A failed assertion here stops the test when a face is missing from the bundle.
      ASSERT_FALSE(bytes.empty()) << "the bundle lacks " << face;
      test::writeFile(folder + "/fonts/" + face + ".ttf", bytes);
    }
    detail::setResourceFolder(folder);
  }
  // Releases the font caches and then the resources, and resets the folder so later tests no
  // longer look into this one.
  void TearDown() override {
    releaseFontCaches();
    releaseResources();
    detail::setResourceFolder("");
  }

  // Width 5 is the middle field of every cache key below.
  static FontStyle style(int weight, FontStyle::Slant slant) { return FontStyle(weight, 5, slant); }

  boost::shared_ptr<gfx::Typeface> legacyDefault() const {
    // The platform's typeface for an empty family in the normal style; fallbacks are compared with
    // it by pointer.
    return gfx::FontMgr::RefDefault()->legacyMakeTypeface("", FontStyle::Normal());
  }

  test::TempRoot root;
  std::string folder = root.path("Applications/Corvalynth Installer.app/Contents/Resources");
};

// Requests at weights 300 and 400 get the regular face, 401 and 700 the bold one, and an oblique
// request still gets the italic face.
TEST_F(TypefaceCacheTest, SansComesFromTheBundledRobotoFaces) {
  const struct {
    int weight;
    FontStyle::Slant slant;
    int faceWeight;
    bool italic;
  } cases[] = {
      {400, FontStyle::kUpright_Slant, 400, false}, {300, FontStyle::kUpright_Slant, 400, false},
      {401, FontStyle::kUpright_Slant, 700, false}, {700, FontStyle::kUpright_Slant, 700, false},
      {700, FontStyle::kItalic_Slant, 700, true},   {400, FontStyle::kOblique_Slant, 400, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.weight);
    const auto typeface = getTypeface(L"Sans", style(c.weight, c.slant));
    ASSERT_TRUE(typeface);
    EXPECT_EQ(typeface->familyName(), "Roboto");
    EXPECT_EQ(typeface->fontStyle().weight(), c.faceWeight);
    EXPECT_EQ(typeface->isItalic(), c.italic);
  }
}

TEST_F(TypefaceCacheTest, CachesEachKeyOnceUntilReleased) {
  // Keys join family, slant letter, width and weight with underscores: n for upright, i for
  // italic, o for oblique.
  EXPECT_EQ(typefaceCacheKey(L"Sans", FontStyle::Normal()), L"Sans_n_5_400");
  EXPECT_EQ(typefaceCacheKey(L"Lucida Console", style(700, FontStyle::kOblique_Slant)), L"Lucida Console_o_5_700");

  const auto italic = getTypeface(L"Sans", style(400, FontStyle::kItalic_Slant));
  const auto oblique = getTypeface(L"Sans", style(400, FontStyle::kOblique_Slant));
  EXPECT_EQ(typefaceCache().size(), 2u);  // the same file, two entries
  EXPECT_NE(typefaceCache().find(L"Sans_i_5_400"), nullptr);
  EXPECT_NE(typefaceCache().find(L"Sans_o_5_400"), nullptr);

  EXPECT_EQ(getTypeface(L"Sans", style(400, FontStyle::kItalic_Slant)), italic);
  const auto fallback = getTypeface(L"No Such Family", FontStyle::Normal());
  EXPECT_EQ(getTypeface(L"No Such Family", FontStyle::Normal()), fallback);
  // The unknown family's fallback is cached under its own key, making a third entry.
  EXPECT_EQ(typefaceCache().size(), 3u);

  releaseFontCaches();
  EXPECT_EQ(typefaceCache().size(), 0u);
  const auto again = getTypeface(L"Sans", style(400, FontStyle::kItalic_Slant));
  // A different object shows the cache was emptied; the old one is still held by italic.
  EXPECT_NE(again, italic);  // resolved afresh
  EXPECT_EQ(italic->familyName(), "Roboto");  // the old one stays usable
}

// The face reads its file's bytes in place: they stay while it lives, also
// after the resource cache let go of them, and go with it.
TEST_F(TypefaceCacheTest, AFaceFromResourceBytesKeepsThemAfterTheResourcesAreReleased) {
  const auto sans = getTypeface(L"Sans", FontStyle::Normal());
  auto bold = getTypeface(L"Sans", FontStyle::Bold());
  ASSERT_TRUE(sans && bold);
  // The weak pointer watches the bold face's bytes without keeping them alive.
  const std::weak_ptr<const std::string> boldBytes = Resource::load(L"fonts/Roboto-Bold.ttf").sharedData();
  releaseFontCaches();
  releaseResources();
  // Glyphs not looked up before are read from the bytes now.
  const gfx::GlyphID glyph = sans->unicharToGlyph(U'\u0416');
  EXPECT_NE(glyph, 0);
  EXPECT_GT(sans->glyphAdvance(glyph), 0);
  const auto surface = gfx::Surface::MakeRaster({64, 32});
  surface->getCanvas()->drawString("Wq\xD0\x96", 2, 24, gfx::Font(sans, 20), gfx::Paint(0xFF000000));

  ASSERT_FALSE(boldBytes.expired());
  bold.reset();
  // Dropping the last typeface reference frees the bytes.
  EXPECT_TRUE(boldBytes.expired());
}

TEST_F(TypefaceCacheTest, ResourceFilesNeedTheLowerCaseExtension) {
  const std::string bold = test::readFile(kBundleFonts + "Roboto-Bold.ttf");
  test::writeFile(folder + "/extra/face.ttf", bold);
  test::writeFile(folder + "/extra/FACE.TTF", bold);
  // Files written after SetUp are still found by later lookups.
  test::writeFile(folder + "/extra/broken.ttf", "not a font");

  const auto face = getTypeface(L"extra/face.ttf", FontStyle::Normal());
  ASSERT_TRUE(face);
  EXPECT_EQ(face->familyName(), "Roboto");
  EXPECT_EQ(face->fontStyle().weight(), 700);
  // The upper-case name is a platform family, which does not exist.
  EXPECT_EQ(getTypeface(L"extra/FACE.TTF", FontStyle::Normal()), legacyDefault());
  // Bytes that are no font: an empty typeface, cached, with no other source tried.
  EXPECT_FALSE(getTypeface(L"extra/broken.ttf", FontStyle::Normal()));
  // The failed load stays cached under its normal-style key.
  EXPECT_NE(typefaceCache().find(L"extra/broken.ttf_n_5_400"), nullptr);
  // A missing resource file falls through to the platform families.
  EXPECT_EQ(getTypeface(L"extra/missing.ttf", FontStyle::Bold()), legacyDefault());
}

TEST_F(TypefaceCacheTest, OtherFamiliesGoToThePlatformScan) {
  const auto fallback = legacyDefault();
  ASSERT_TRUE(fallback);
  // Family matching is case-sensitive: "sans" is not the built-in Sans.
  EXPECT_EQ(getTypeface(L"sans", FontStyle::Bold()), fallback);  // not the built-in family
  EXPECT_EQ(getTypeface(L"", FontStyle::Bold()), fallback);  // the normal style, not the asked one

  const auto mono = getTypeface(L"Lucida Console", FontStyle::Normal());
  ASSERT_TRUE(mono);
  EXPECT_TRUE(mono->isFixedPitch());
  EXPECT_EQ(mono->familyName(), "DejaVu Sans Mono");
  const auto helvetica = getTypeface(L"Helvetica", FontStyle::Bold());
  ASSERT_TRUE(helvetica);
  EXPECT_EQ(helvetica->familyName(), "Liberation Sans");
  EXPECT_EQ(helvetica->fontStyle().weight(), 700);

  // Style score: the slant outweighs any weight difference.
  const auto oblique = getTypeface(L"DejaVu Sans", style(300, FontStyle::kOblique_Slant));
  ASSERT_TRUE(oblique);
  EXPECT_TRUE(oblique->isItalic());
  // An oblique request at weight 300 gets the italic face at 400 rather than an upright face
  // closer in weight.
  EXPECT_EQ(oblique->fontStyle().weight(), 400);
  const auto bold = getTypeface(L"DejaVu Sans", style(700, FontStyle::kUpright_Slant));
  EXPECT_EQ(bold->fontStyle().weight(), 700);
  EXPECT_EQ(bold->fontStyle().width(), 5);
}

TEST_F(TypefaceCacheTest, ImagesAreDecodedOnceAndBadOnesCachedEmpty) {
  auto surface = gfx::Surface::MakeRaster(3, 2);
  surface->getCanvas()->clear(0xFFCC0000);
  // A 3 x 2 solid image encoded as PNG serves as the good resource.
  test::writeFile(folder + "/red.png", surface->makeImageSnapshot()->encodeToPng());
  test::writeFile(folder + "/bad.png", "no image");

  const auto red = getImageFromResource(L"red.png");
  ASSERT_TRUE(red);
  EXPECT_EQ(red->dimensions(), (gfx::ISize{3, 2}));
  EXPECT_EQ(red->getColor(2, 1), 0xFFCC0000u);
  // The second call returns the cached pointer, so the file is decoded once.
  EXPECT_EQ(getImageFromResource(L"red.png"), red);

  for (const wchar_t* name : {L"bad.png", L"missing.png"}) {
    EXPECT_FALSE(getImageFromResource(name));
    // A bad file and a missing one each leave a cache entry.
    ASSERT_NE(imageCache().find(name), nullptr);
  }
  test::writeFile(folder + "/missing.png", test::readFile(folder + "/red.png"));
  // Writing the file afterwards does not help, because the lookup answers from the cache.
  EXPECT_FALSE(getImageFromResource(L"missing.png"));  // the empty answer stays cached
}

}  // namespace
}  // namespace corvalynth
