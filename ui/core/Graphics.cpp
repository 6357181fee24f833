/*
 * Resolves typefaces and decodes images, caching each result process-wide under a string key so
 * later requests return the same shared object. A typeface request first tries a bundle font
 * resource: "Sans" picks one of four Roboto files by weight and slant, and a name ending in ".ttf"
 * is itself a resource name. Failing that, it looks up a platform family by name after aliasing,
 * and finally falls back to the platform default face. The graphics-initialised flag is only set
 * and read here.
 */
#include "ui/core/Graphics.h"

#include <boost/algorithm/string/predicate.hpp>
#include <cstdlib>
#include <map>

#include "foundation/files/Resource.h"
#include "gfx/FontMgr.h"
#include "gfx/Image.h"
#include "gfx/Typeface.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

bool graphicsInitialised = false;

// The bundle's font file of the built-in family "Sans" for a style.
std::wstring sansResource(gfx::FontStyle style) {
  // Weights from 401 up count as bold, so 400 picks Regular and 500 picks Bold. Any slant other
  // than upright, oblique included, picks an italic file.
  const bool bold = style.weight() >= 401;
  const bool italic = style.slant() != gfx::FontStyle::kUpright_Slant;
  const wchar_t* stem = bold ? (italic ? L"Roboto-BoldItalic" : L"Roboto-Bold")
                             : (italic ? L"Roboto-Italic" : L"Roboto-Regular");
  return std::wstring(L"fonts/") + stem + L".ttf";
}

// The face of a style set closest to the wanted style: weight and width
// differences plus 10000 for another slant; the earlier face wins a tie.
boost::shared_ptr<gfx::Typeface> closestStyle(const gfx::FontStyleSet& set, gfx::FontStyle wanted) {
  int best = -1;
  int bestScore = 0;
  for (int i = 0; i < set.count(); ++i) {
    gfx::FontStyle style;
    set.getStyle(i, &style, nullptr);
    const int score = std::abs(style.weight() - wanted.weight()) + std::abs(style.width() - wanted.width()) +
                      (style.slant() != wanted.slant() ? 10000 : 0);
    // Strict less-than keeps the earliest face among equal scores. With equal widths, an upright
    // face of weight 700, when 400 upright is wanted, scores 300 and beats an italic 400, which
    // scores 10000.
    if (best < 0 || score < bestScore) {
      best = i;
      bestScore = score;
    }
  }
  // The caller only passes a set with at least one face, so best is a valid index here.
  return set.createTypeface(best);
}

boost::shared_ptr<gfx::Typeface> resolveTypeface(const std::wstring& family, gfx::FontStyle style) {
  const std::string utf8 = wideToUtf8(family);
  const boost::shared_ptr<gfx::FontMgr> manager = gfx::FontMgr::RefDefault();
  std::wstring resourceName;
  if (utf8 == "Sans") {
    resourceName = sansResource(style);
  } else if (boost::algorithm::ends_with(utf8, ".ttf")) {
    resourceName = family;
  }
  if (!resourceName.empty()) {
    // The face reads the bytes in place and shares them with the resource
    // cache, so they outlive its release as long as the face does.
    const std::shared_ptr<const std::string> bytes = Resource::load(resourceName).sharedData();
    // An empty resource falls through to the platform family lookup below instead of returning.
    if (!bytes->empty()) return manager->makeFromData(bytes->data(), bytes->size(), 0, bytes);
  }
  const std::string wanted = platformFamilyAlias(utf8);
  std::unique_ptr<gfx::FontStyleSet> styles;
  for (int i = 0; i < manager->countFamilies(); ++i) {
    // Every family is compared, so when several report the wanted name the last one's styles are
    // used.
    if (manager->getFamilyName(i) == wanted) styles = manager->createStyleSet(i);
  }
  if (styles && styles->count() > 0) return closestStyle(*styles, style);
  // Nothing matched, so the platform's default family is returned in the normal style, whatever
  // style was asked for.
  return manager->legacyMakeTypeface("", gfx::FontStyle::Normal());
}

}  // namespace

void initGraphics() {
  if (graphicsInitialised) return;
  graphicsInitialised = true;
}

bool isGraphicsInitialised() {
  return graphicsInitialised;
}

std::wstring typefaceCacheKey(const std::wstring& family, gfx::FontStyle style) {
  const wchar_t* slant = style.slant() == gfx::FontStyle::kUpright_Slant  ? L"n"
                         : style.slant() == gfx::FontStyle::kItalic_Slant ? L"i"
                                                                          : L"o";
  return family + L"_" + slant + L"_" + std::to_wstring(style.width()) + L"_" + std::to_wstring(style.weight());
}

std::string platformFamilyAlias(const std::string& family) {
  // Faces of the other platform and their metric-compatible or like-spirited stand-ins.
  static const std::map<std::string, std::string> aliases{{"Helvetica", "Liberation Sans"},
                                                          {"Lucida Console", "DejaVu Sans Mono"}};
  const auto found = aliases.find(family);
  return found != aliases.end() ? found->second : family;
}

boost::shared_ptr<gfx::Typeface> getTypeface(const std::wstring& family, gfx::FontStyle style) {
  const std::wstring key = typefaceCacheKey(family, style);
  if (const boost::shared_ptr<gfx::Typeface>* cached = typefaceCache().find(key)) return *cached;
  boost::shared_ptr<gfx::Typeface> typeface = resolveTypeface(family, style);
  typefaceCache().add(key, typeface);
  return typeface;
}

boost::shared_ptr<gfx::Image> getImageFromResource(const std::wstring& name) {
  if (const boost::shared_ptr<gfx::Image>* cached = imageCache().find(name)) return *cached;
  boost::shared_ptr<gfx::Image> image = gfx::Image::MakeFromEncoded(Resource::load(name).data());
  imageCache().add(name, image);
  return image;
}

SharedObjectCache<gfx::Typeface>& typefaceCache() {
  static SharedObjectCache<gfx::Typeface> cache;
  return cache;
}

SharedObjectCache<gfx::Image>& imageCache() {
  static SharedObjectCache<gfx::Image> cache;
  return cache;
}

void releaseFontCaches() {
  typefaceCache().clear();
  imageCache().clear();
}

}  // namespace corvalynth
