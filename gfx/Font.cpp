/*
 * Decodes UTF-8 into code points and turns a typeface's design-unit measures into sizes at the
 * font's size, all through one factor: size divided by the face's units per em. Text is mapped to
 * glyphs one code point at a time. Measuring walks the glyphs with a pen that moves on by each
 * glyph's scaled advance, so the measured width matches where drawing places the glyphs. Each
 * query answers zero or empty values when the typeface is null.
 */
#include "gfx/Font.h"

namespace corvalynth::gfx {

std::u32string decodeUtf8(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four; a stray continuation byte or any higher lead gets length 0 and is invalid.
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length > 0 && i + static_cast<std::size_t>(length) <= utf8.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // The minimum per length rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so
    // it is replaced; surrogates and values past U+10FFFF are refused too.
    valid = valid && code >= kSmallest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    out.push_back(valid ? code : U'\uFFFD');
    // After a bad sequence only one byte is skipped, so a truncated E2 82 at the end gives two
    // U+FFFD, one per byte.
    i += valid ? static_cast<std::size_t>(length) : 1;
  }
  return out;
}

// The default size is 12, and setTypeface replaces the null typeface with the default face.
Font::Font() : Font(nullptr, 12) {}

Font::Font(boost::shared_ptr<Typeface> typeface, float size) {
  setTypeface(std::move(typeface));
  setSize(size);
}

void Font::setTypeface(boost::shared_ptr<Typeface> typeface) {
  // typeface_ is null only when Typeface::MakeDefault() gives null; the null checks in the methods
  // below cover that case.
  typeface_ = typeface ? std::move(typeface) : Typeface::MakeDefault();
}

float Font::scale() const {
  if (!typeface_) return 0;
  // For example, size 12 on a face of 1000 units per em gives 0.012, so an advance of 600 units
  // becomes 7.2.
  return size_ / static_cast<float>(typeface_->metrics().unitsPerEm);
}

float Font::getMetrics(FontMetrics* metrics) const {
  if (!typeface_) {
    if (metrics != nullptr) *metrics = {};
    return 0;
  }
  const FaceMetrics& face = typeface_->metrics();
  const float s = scale();
  FontMetrics m;
  m.top = face.bounds.top * s;
  m.bottom = face.bounds.bottom * s;
  m.xMin = face.bounds.left * s;
  m.xMax = face.bounds.right * s;
  // The face's ascender and descender are y-up, so they are negated: ascender 800 and descender
  // -200 at scale 0.012 give ascent -9.6 and descent 2.4.
  m.ascent = -face.ascender * s;
  m.descent = -face.descender * s;
  m.leading = face.lineGap * s;
  m.avgCharWidth = face.averageWidth * s;
  m.maxCharWidth = face.maxAdvance * s;
  m.xHeight = face.xHeight * s;
  m.capHeight = face.capHeight * s;
  // The underline values are flagged valid only when the face gives a positive thickness or a
  // non-zero position.
  if (face.underlineThickness > 0) {
    m.flags |= FontMetrics::kUnderlineThicknessIsValid_Flag;
    m.underlineThickness = face.underlineThickness * s;
  }
  if (face.underlinePosition != 0) {
    m.flags |= FontMetrics::kUnderlinePositionIsValid_Flag;
    m.underlinePosition = face.underlinePosition * s;
  }
  if (metrics != nullptr) *metrics = m;
  // With the numbers above and no line gap, the spacing is 2.4 + 9.6 = 12; it is computed even
  // when metrics is null, which getSpacing relies on.
  return m.descent - m.ascent + m.leading;
}

GlyphID Font::unicharToGlyph(char32_t codePoint) const {
  return typeface_ ? typeface_->unicharToGlyph(codePoint) : 0;
}

std::vector<GlyphID> Font::textToGlyphs(std::wstring_view utf32) const {
  std::vector<GlyphID> glyphs;
  glyphs.reserve(utf32.size());
  // Each unit is taken as a whole code point, with no decoding.
  for (wchar_t c : utf32) glyphs.push_back(unicharToGlyph(static_cast<char32_t>(c)));
  return glyphs;
}

std::vector<GlyphID> Font::textToGlyphs(std::string_view utf8) const {
  std::vector<GlyphID> glyphs;
  for (char32_t c : decodeUtf8(utf8)) glyphs.push_back(unicharToGlyph(c));
  return glyphs;
}

float Font::glyphAdvance(GlyphID glyph) const {
  return typeface_ ? typeface_->glyphAdvance(glyph) * scale() : 0;
}

// widths must hold glyphs.size() entries; getBounds needs the same of bounds.
void Font::getWidths(const std::vector<GlyphID>& glyphs, float* widths) const {
  for (std::size_t i = 0; i < glyphs.size(); ++i) widths[i] = glyphAdvance(glyphs[i]);
}

void Font::getBounds(const std::vector<GlyphID>& glyphs, Rect* bounds) const {
  const float s = scale();
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const Rect r = typeface_ ? typeface_->glyphBounds(glyphs[i]) : Rect();
    bounds[i] = Rect::MakeLTRB(r.left * s, r.top * s, r.right * s, r.bottom * s);
  }
}

float Font::measureGlyphs(const std::vector<GlyphID>& glyphs, Rect* bounds) const {
  const float s = scale();
  float pen = 0;
  Rect box;
  for (GlyphID glyph : glyphs) {
    if (bounds != nullptr && typeface_) {
      const Rect r = typeface_->glyphBounds(glyph);
      // Each box is shifted right by the pen position, so after a first advance of 7.2 the second
      // glyph's box starts 7.2 further along.
      box.join(Rect::MakeLTRB(pen + r.left * s, r.top * s, pen + r.right * s, r.bottom * s));
    }
    // The pen advances even when bounds is not wanted, so the returned width is the sum of the
    // advances.
    pen += glyphAdvance(glyph);
  }
  if (bounds != nullptr) *bounds = box;
  return pen;
}

float Font::measureText(std::wstring_view utf32, Rect* bounds) const {
  return measureGlyphs(textToGlyphs(utf32), bounds);
}

float Font::measureText(std::string_view utf8, Rect* bounds) const {
  return measureGlyphs(textToGlyphs(utf8), bounds);
}

}  // namespace corvalynth::gfx
