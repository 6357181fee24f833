#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gfx/FontStyle.h"
#include "gfx/Rect.h"

struct _cairo_font_face;

namespace corvalynth::gfx {

using GlyphID = std::uint16_t;

// Metrics of a face in font units (unitsPerEm to the em), as the font file
// gives them; Font scales them to a size.
struct FaceMetrics {
  int unitsPerEm = 0;
  int ascender = 0;  // above the baseline: positive
  int descender = 0;  // below the baseline: negative
  int lineGap = 0;
  Rect bounds;  // y downwards
  int capHeight = 0;  // 0 when the file has none
  int xHeight = 0;
  int averageWidth = 0;
  int maxAdvance = 0;
  int underlineThickness = 0;
  int underlinePosition = 0;  // y downwards
};

// One font face (a FreeType face from a file or from bytes in memory) with
// its family name, style and per-glyph advances and bounds in font units.
// Shared by reference; the same face file gives the same object while held.
class Typeface {
 public:
  Typeface(const Typeface&) = delete;
  Typeface& operator=(const Typeface&) = delete;
  ~Typeface();

  // A face of a font file; null when the file does not load as a font.
  static boost::shared_ptr<Typeface> MakeFromFile(const std::string& path, int index = 0);
  // A face of font bytes in memory, not copied: the bytes must outlive the
  // typeface (and every drawing with it) unless keepAlive owns them. Null
  // when the bytes are no font.
  static boost::shared_ptr<Typeface> MakeFromData(const void* bytes, std::size_t length, int index = 0,
                                                  std::shared_ptr<const void> keepAlive = {});
  // The platform's default face in the normal style.
  static boost::shared_ptr<Typeface> MakeDefault();

  const std::string& familyName() const { return familyName_; }
  FontStyle fontStyle() const { return style_; }
  bool isBold() const { return style_.weight() >= 600; }
  bool isItalic() const { return style_.slant() != FontStyle::kUpright_Slant; }
  bool isFixedPitch() const { return fixedPitch_; }
  int countGlyphs() const;
  const FaceMetrics& metrics() const { return metrics_; }

  // The glyph of a Unicode code point; 0 (the missing glyph) when the face has none.
  GlyphID unicharToGlyph(char32_t codePoint) const;
  // Advance width in font units.
  float glyphAdvance(GlyphID glyph) const;
  // Bounding box in font units, y downwards; empty for a blank glyph.
  Rect glyphBounds(GlyphID glyph) const;

 private:
  struct Face;
  explicit Typeface(std::shared_ptr<Face> face);
  static boost::shared_ptr<Typeface> make(std::shared_ptr<Face> face);
  friend class CairoCanvas;
  // The drawing back end's face, made on first use; emboldened synthetically when asked.
  _cairo_font_face* cairoFontFace(bool embolden) const;

  struct FontFaceDeleter {
    void operator()(_cairo_font_face* face) const;
  };
  std::shared_ptr<Face> face_;
  std::string familyName_;
  FontStyle style_;
  bool fixedPitch_ = false;
  FaceMetrics metrics_;
  mutable std::vector<float> advances_;  // per glyph; negative until read
  mutable std::unordered_map<GlyphID, Rect> bounds_;
  mutable std::unordered_map<char32_t, GlyphID> glyphs_;
  mutable std::unique_ptr<_cairo_font_face, FontFaceDeleter> cairoFace_[2];
};

}  // namespace corvalynth::gfx
