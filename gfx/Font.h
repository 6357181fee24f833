#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string_view>
#include <vector>

#include "gfx/Rect.h"
#include "gfx/Typeface.h"

namespace corvalynth::gfx {

// The measures of a font at its size, y downwards from the baseline (so
// ascent and top are negative), as the 2D library reports them.
struct FontMetrics {
  enum Flags : std::uint32_t {
    kUnderlineThicknessIsValid_Flag = 1 << 0,
    kUnderlinePositionIsValid_Flag = 1 << 1,
  };
  std::uint32_t flags = 0;
  float top = 0;
  float ascent = 0;
  float descent = 0;
  float bottom = 0;
  float leading = 0;
  float avgCharWidth = 0;
  float maxCharWidth = 0;
  float xMin = 0;
  float xMax = 0;
  float xHeight = 0;
  float capHeight = 0;
  float underlineThickness = 0;
  float underlinePosition = 0;

  bool hasUnderlineThickness(float* thickness) const {
    if (!(flags & kUnderlineThicknessIsValid_Flag)) return false;
    *thickness = underlineThickness;
    return true;
  }
};

enum class FontHinting { kNone, kSlight, kNormal, kFull };

// A typeface at a size, with synthetic emboldening. Text is laid out at the
// sum of the glyphs' advances (no shaping, no kerning); drawing places the
// glyphs at those same advances. A font without a typeface uses the
// platform's default face.
class Font {
 public:
  Font();
  Font(boost::shared_ptr<Typeface> typeface, float size);

  const boost::shared_ptr<Typeface>& getTypeface() const { return typeface_; }
  void setTypeface(boost::shared_ptr<Typeface> typeface);
  float getSize() const { return size_; }
  // Negative sizes are ignored.
  void setSize(float size) {
    if (size >= 0) size_ = size;
  }
  bool isEmbolden() const { return embolden_; }
  void setEmbolden(bool on) { embolden_ = on; }
  bool isSubpixel() const { return subpixel_; }
  void setSubpixel(bool on) { subpixel_ = on; }
  FontHinting getHinting() const { return hinting_; }
  void setHinting(FontHinting hinting) { hinting_ = hinting; }

  // Fills the metrics and answers the recommended distance between baselines.
  float getMetrics(FontMetrics* metrics) const;
  float getSpacing() const { return getMetrics(nullptr); }

  GlyphID unicharToGlyph(char32_t codePoint) const;
  std::vector<GlyphID> textToGlyphs(std::wstring_view utf32) const;
  // Invalid UTF-8 sequences become U+FFFD.
  std::vector<GlyphID> textToGlyphs(std::string_view utf8) const;
  // Advance widths and bounding boxes (relative to each glyph's origin) at this size.
  void getWidths(const std::vector<GlyphID>& glyphs, float* widths) const;
  void getBounds(const std::vector<GlyphID>& glyphs, Rect* bounds) const;
  float glyphAdvance(GlyphID glyph) const;

  // The advance width of the text: the sum of its glyphs' advances. When
  // bounds is given it receives the union of the glyphs' boxes along the line.
  float measureText(std::wstring_view utf32, Rect* bounds = nullptr) const;
  float measureText(std::string_view utf8, Rect* bounds = nullptr) const;
  float measureGlyphs(const std::vector<GlyphID>& glyphs, Rect* bounds = nullptr) const;

  bool operator==(const Font&) const = default;

 private:
  float scale() const;

  boost::shared_ptr<Typeface> typeface_;
  float size_ = 12;
  bool embolden_ = false;
  bool subpixel_ = false;
  FontHinting hinting_ = FontHinting::kNormal;
};

// UTF-8 decoded into code points; an invalid sequence gives U+FFFD.
std::u32string decodeUtf8(std::string_view utf8);

}  // namespace corvalynth::gfx
