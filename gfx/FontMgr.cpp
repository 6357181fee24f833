/*
 * Builds a catalogue at construction from the fontconfig fonts that are outlines and have a file,
 * grouped by family name; each family holds one entry per face with its file, collection index,
 * style and style name. FontStyleSet hands these entries out by index and opens a typeface from an
 * entry's file. legacyMakeTypeface instead asks fontconfig's matcher for the best face for a
 * family and style, and keeps every answer, null ones included, under a mutex. Static helpers turn
 * fontconfig's weight, width and slant scales into the FontStyle values of the entries.
 */
#include "gfx/FontMgr.h"

#include <fontconfig/fontconfig.h>

#include <array>
#include <cmath>
#include <unordered_map>

namespace corvalynth::gfx {

namespace {

// These deleters let unique_ptr release each fontconfig object on every return path, the early
// ones included.
struct FontPatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct ObjectSetDeleter {
  void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};
struct FontSetDeleter {
  void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
using FontPatternPtr = std::unique_ptr<FcPattern, FontPatternDeleter>;
using ObjectSetPtr = std::unique_ptr<FcObjectSet, ObjectSetDeleter>;
using FontSetPtr = std::unique_ptr<FcFontSet, FontSetDeleter>;

// fontconfig's width values and the OpenType width classes 1..9.
constexpr std::array<std::pair<int, int>, 9> kWidths{{{FC_WIDTH_ULTRACONDENSED, 1},
                                                      {FC_WIDTH_EXTRACONDENSED, 2},
                                                      {FC_WIDTH_CONDENSED, 3},
                                                      {FC_WIDTH_SEMICONDENSED, 4},
                                                      {FC_WIDTH_NORMAL, 5},
                                                      {FC_WIDTH_SEMIEXPANDED, 6},
                                                      {FC_WIDTH_EXPANDED, 7},
                                                      {FC_WIDTH_EXTRAEXPANDED, 8},
                                                      {FC_WIDTH_ULTRAEXPANDED, 9}}};

// id picks one of several values of the object, and a missing value gives an empty string. The
// text is copied because the pointer belongs to the pattern and lives only as long as it does.
std::string stringOf(FcPattern* pattern, const char* object, int id = 0) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, id, &value) != FcResultMatch || value == nullptr) return {};
  return reinterpret_cast<const char*>(value);
}

// fallback is answered whenever the lookup does not report a match.
int intOf(FcPattern* pattern, const char* object, int fallback) {
  int value = 0;
  return FcPatternGetInteger(pattern, object, 0, &value) == FcResultMatch ? value : fallback;
}

FontStyleSet::Entry entryOf(FcPattern* pattern) {
  // Weight and width start at regular and normal, the values that stand when a face lacks them.
  // The width is truncated to an integer before it is mapped to a class.
  double weight = FC_WEIGHT_REGULAR;
  FcPatternGetDouble(pattern, FC_WEIGHT, 0, &weight);
  double width = FC_WIDTH_NORMAL;
  FcPatternGetDouble(pattern, FC_WIDTH, 0, &width);
  return {stringOf(pattern, FC_FILE), intOf(pattern, FC_INDEX, 0),
          FontStyle(FontMgr::weightFromFontconfig(weight), FontMgr::widthFromFontconfig(static_cast<int>(width)),
                    FontMgr::slantFromFontconfig(intOf(pattern, FC_SLANT, FC_SLANT_ROMAN))),
          stringOf(pattern, FC_STYLE)};
}

}  // namespace

void FontStyleSet::getStyle(int index, FontStyle* style, std::string* name) const {
  // An index out of range leaves both outputs untouched, and a null output is skipped.
  if (index < 0 || index >= count()) return;
  const Entry& entry = entries_[static_cast<std::size_t>(index)];
  if (style != nullptr) *style = entry.style;
  if (name != nullptr) *name = entry.styleName;
}

boost::shared_ptr<Typeface> FontStyleSet::createTypeface(int index) const {
  if (index < 0 || index >= count()) return {};
  const Entry& entry = entries_[static_cast<std::size_t>(index)];
  // Each call opens the typeface from its file again; nothing is cached here.
  return Typeface::MakeFromFile(entry.file, entry.index);
}

FontMgr::FontMgr() {
  FcInit();
  // An empty pattern matches every installed font, and the object set limits which properties each
  // listed font carries.
  FontPatternPtr all(FcPatternCreate());
  ObjectSetPtr objects(FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FILE, FC_INDEX, FC_WEIGHT, FC_WIDTH, FC_SLANT,
                                        FC_OUTLINE, nullptr));
  FontSetPtr fonts(FcFontList(nullptr, all.get(), objects.get()));
  // When listing fails, the manager has no families.
  if (!fonts) return;
  std::unordered_map<std::string, std::size_t> indexOfFamily;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcPattern* font = fonts->fonts[i];
    FcBool outline = FcTrue;
    // outline starts true, so a font that does not state the property is kept; bitmap fonts and
    // fonts without a file are dropped.
    FcPatternGetBool(font, FC_OUTLINE, 0, &outline);
    if (!outline || stringOf(font, FC_FILE).empty()) continue;
    // A face that carries several family names (localised ones) belongs to each.
    for (int id = 0;; ++id) {
      const std::string family = stringOf(font, FC_FAMILY, id);
      if (family.empty()) break;
      // emplace keeps the first index for a name, so later faces of a known family join it, and
      // families stay in the order their names first appear.
      auto [where, added] = indexOfFamily.emplace(family, families_.size());
      if (added) families_.push_back({family, {}});
      families_[where->second].faces.push_back(entryOf(font));
    }
  }
}

FontMgr::~FontMgr() = default;

boost::shared_ptr<FontMgr> FontMgr::RefDefault() {
  // This is a function-local static: it is created on the first call and shared by every caller
  // after that.
  static const boost::shared_ptr<FontMgr> manager(new FontMgr());
  return manager;
}

std::string FontMgr::getFamilyName(int index) const {
  // An index out of range gives an empty name here and a null style set in createStyleSet.
  if (index < 0 || index >= countFamilies()) return {};
  return families_[static_cast<std::size_t>(index)].name;
}

std::unique_ptr<FontStyleSet> FontMgr::createStyleSet(int index) const {
  if (index < 0 || index >= countFamilies()) return {};
  return std::make_unique<FontStyleSet>(families_[static_cast<std::size_t>(index)].faces);
}

boost::shared_ptr<Typeface> FontMgr::legacyMakeTypeface(const std::string& familyName, FontStyle style) const {
  // The key pairs the family name with the packed style, so the same family at another weight or
  // slant is matched separately.
  const auto key = std::make_pair(familyName, style.packed());
  // The lock is held through matching, so threads asking for the same key get the same typeface,
  // and fontconfig matching runs one call at a time.
  std::lock_guard lock(matchedMutex_);
  if (auto found = matched_.find(key); found != matched_.end()) return found->second;
  boost::shared_ptr<Typeface> typeface = matchTypeface(familyName, style);
  // A null result is stored too, so a failed match is not tried again.
  matched_.emplace(key, typeface);
  return typeface;
}

boost::shared_ptr<Typeface> FontMgr::matchTypeface(const std::string& familyName, FontStyle style) const {
  FontPatternPtr pattern(FcPatternCreate());
  // With no family name, fontconfig's configuration picks the family.
  if (!familyName.empty()) {
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(familyName.c_str()));
  }
  FcPatternAddDouble(pattern.get(), FC_WEIGHT, FcWeightFromOpenTypeDouble(style.weight()));
  // Any slant other than upright or italic is asked for as oblique.
  FcPatternAddInteger(pattern.get(), FC_SLANT,
                      style.slant() == FontStyle::kUpright_Slant  ? FC_SLANT_ROMAN
                      : style.slant() == FontStyle::kItalic_Slant ? FC_SLANT_ITALIC
                                                                  : FC_SLANT_OBLIQUE);
  FcPatternAddBool(pattern.get(), FC_OUTLINE, FcTrue);
  // fontconfig expects both substitution steps before FcFontMatch, so that configured aliases and
  // default values take part in the match.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  FontPatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
  // Only an FcResultMatch that has a file path yields a typeface; anything else answers null.
  if (!match || result != FcResultMatch) return {};
  const std::string file = stringOf(match.get(), FC_FILE);
  if (file.empty()) return {};
  return makeFromFile(file, intOf(match.get(), FC_INDEX, 0));
}

boost::shared_ptr<Typeface> FontMgr::makeFromFile(const std::string& path, int index) const {
  return Typeface::MakeFromFile(path, index);
}

boost::shared_ptr<Typeface> FontMgr::makeFromData(const void* bytes, std::size_t length, int index,
                                                  std::shared_ptr<const void> keepAlive) const {
  return Typeface::MakeFromData(bytes, length, index, std::move(keepAlive));
}

int FontMgr::weightFromFontconfig(double fcWeight) {
  const double weight = FcWeightToOpenTypeDouble(fcWeight);
  // The conversion answers a negative value for weights outside its range, and those become normal
  // weight; otherwise the result is rounded, so fontconfig's bold gives 700.
  return weight < 0 ? FontStyle::kNormal_Weight : static_cast<int>(std::lround(weight));
}

int FontMgr::widthFromFontconfig(int fcWidth) {
  // The nearest class; between two, linear interpolation rounded.
  if (fcWidth <= kWidths.front().first) return kWidths.front().second;
  // The loop finds the first table width at or above fcWidth and interpolates from the entry
  // before it. A value 60% of the way from the expanded to the extra-expanded constant gives 7 +
  // 0.6 × 1 = 7.6, which rounds to 8.
  for (std::size_t i = 1; i < kWidths.size(); ++i) {
    const auto [upper, upperClass] = kWidths[i];
    if (fcWidth <= upper) {
      const auto [lower, lowerClass] = kWidths[i - 1];
      const double t = double(fcWidth - lower) / double(upper - lower);
      return static_cast<int>(std::lround(lowerClass + t * (upperClass - lowerClass)));
    }
  }
  // Widths past the ultra-expanded constant give class 9, just as widths at or below
  // ultra-condensed give 1.
  return kWidths.back().second;
}

FontStyle::Slant FontMgr::slantFromFontconfig(int fcSlant) {
  // Slants are compared by the order of the constants: at or above oblique is oblique, from italic
  // up to oblique is italic, and anything lower is upright.
  if (fcSlant >= FC_SLANT_OBLIQUE) return FontStyle::kOblique_Slant;
  if (fcSlant >= FC_SLANT_ITALIC) return FontStyle::kItalic_Slant;
  return FontStyle::kUpright_Slant;
}

}  // namespace corvalynth::gfx
