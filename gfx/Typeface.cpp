/*
 * Wraps a scalable FreeType face as a Typeface. The constructor reads the style and metrics once,
 * in font units with y pointing down. Glyph lookups, advances and bounds are computed on first use
 * and cached. Faces loaded from files are shared through a static map of weak pointers keyed by
 * path and face index. Cairo font faces are created lazily, one plain and one emboldened, and each
 * keeps the FreeType face alive for as long as cairo holds it.
 */
#include "gfx/Typeface.h"

#include <cairo-ft.h>
#include <cairo.h>

#include <boost/weak_ptr.hpp>
#include <map>
#include <utility>

#include "gfx/FontMgr.h"
#include "gfx/FreeTypeLibrary.h"

#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

namespace corvalynth::gfx {

// The FreeType face and whatever owns the bytes it reads.
struct Typeface::Face {
  FT_Face face = nullptr;
  // Keeps memory-backed font bytes alive, since FreeType reads them in place.
  std::shared_ptr<const void> keepAlive;

  Face() = default;
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  ~Face() {
    // FT_Done_Face runs in the body, before members are destroyed, so the face is closed while
    // keepAlive still holds its bytes.
    if (face != nullptr) FT_Done_Face(face);
  }
};

namespace {

// Only its address matters, as cairo's key for the user data.
const cairo_user_data_key_t kFaceKey{};

// Typefaces of files by path and face index, while somebody holds them.
std::map<std::pair<std::string, int>, boost::weak_ptr<Typeface>>& fileTypefaces() {
  static std::map<std::pair<std::string, int>, boost::weak_ptr<Typeface>> typefaces;
  return typefaces;
}

}  // namespace

Typeface::Typeface(std::shared_ptr<Face> face) : face_(std::move(face)) {
  const FT_Face f = face_->face;
  // A face without a family name leaves familyName_ empty.
  if (f->family_name != nullptr) familyName_ = f->family_name;
  int weight = (f->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
  int width = FontStyle::kNormal_Width;
  FontStyle::Slant slant = (f->style_flags & FT_STYLE_FLAG_ITALIC) ? FontStyle::kItalic_Slant : FontStyle::kUpright_Slant;
  fixedPitch_ = FT_IS_FIXED_WIDTH(f);
  metrics_.unitsPerEm = f->units_per_EM;
  metrics_.ascender = f->ascender;
  metrics_.descender = f->descender;
  // FreeType's descender is negative, so with ascender 800, descender -200 and height 1200,
  // lineGap is 1200 - 1000 = 200.
  metrics_.lineGap = f->height - (f->ascender - f->descender);
  // FreeType's y axis points up, so the top and bottom are negated and swapped to give y-down
  // bounds.
  metrics_.bounds = Rect::MakeLTRB(float(f->bbox.xMin), float(-f->bbox.yMax), float(f->bbox.xMax), float(-f->bbox.yMin));
  metrics_.maxAdvance = f->max_advance_width;
  metrics_.underlineThickness = f->underline_thickness;
  metrics_.underlinePosition = -f->underline_position;
  if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2)); os2 != nullptr) {
    // OS/2 weight and width replace the style-flag guesses only when they fall in their valid
    // ranges.
    if (os2->usWeightClass >= 1 && os2->usWeightClass <= 1000) weight = os2->usWeightClass;
    if (os2->usWidthClass >= 1 && os2->usWidthClass <= 9) width = os2->usWidthClass;
    // fsSelection bit 9: oblique rather than italic.
    if (slant == FontStyle::kItalic_Slant && (os2->fsSelection & (1u << 9))) slant = FontStyle::kOblique_Slant;
    metrics_.averageWidth = os2->xAvgCharWidth;
    // Only OS/2 table version 2 and later carry cap height and x-height.
    if (os2->version >= 2) {
      metrics_.capHeight = os2->sCapHeight;
      metrics_.xHeight = os2->sxHeight;
    }
  }
  style_ = FontStyle(weight, width, slant);
  // -1 marks an advance not yet computed. A negative glyph count gives an empty table.
  advances_.assign(static_cast<std::size_t>(std::max<FT_Long>(f->num_glyphs, 0)), -1.0f);
  if (metrics_.capHeight == 0) {
    const Rect h = glyphBounds(unicharToGlyph(U'H'));
    // Without OS/2 values, cap height is taken from the top of 'H'. Bounds are y-down, so the top
    // is negated.
    metrics_.capHeight = static_cast<int>(-h.top);
  }
  if (metrics_.xHeight == 0) {
    const Rect x = glyphBounds(unicharToGlyph(U'x'));
    metrics_.xHeight = static_cast<int>(-x.top);
  }
}

Typeface::~Typeface() = default;

void Typeface::FontFaceDeleter::operator()(_cairo_font_face* face) const {
  cairo_font_face_destroy(face);
}

boost::shared_ptr<Typeface> Typeface::make(std::shared_ptr<Face> face) {
  // Scalable faces only: every size is drawn from outlines.
  if (!FT_IS_SCALABLE(face->face) || face->face->units_per_EM == 0) return {};
  return boost::shared_ptr<Typeface>(new Typeface(std::move(face)));
}

boost::shared_ptr<Typeface> Typeface::MakeFromFile(const std::string& path, int index) {
  auto& known = fileTypefaces();
  const auto key = std::make_pair(path, index);
  // A typeface still held elsewhere is returned again. An entry whose typeface has died falls
  // through and is replaced by the reload.
  if (auto found = known.find(key); found != known.end()) {
    if (boost::shared_ptr<Typeface> alive = found->second.lock()) return alive;
  }
  auto face = std::make_shared<Face>();
  // On failure the Face is dropped with a null face, so nothing is closed.
  if (FT_New_Face(freeTypeLibrary(), path.c_str(), index, &face->face) != 0) return {};
  boost::shared_ptr<Typeface> typeface = make(std::move(face));
  // Only successful loads are remembered.
  if (typeface) known[key] = typeface;
  return typeface;
}

boost::shared_ptr<Typeface> Typeface::MakeFromData(const void* bytes, std::size_t length, int index,
                                                   std::shared_ptr<const void> keepAlive) {
  if (bytes == nullptr || length == 0) return {};
  auto face = std::make_shared<Face>();
  // keepAlive is stored before the face is opened, so the bytes outlive every use FreeType makes
  // of them.
  face->keepAlive = std::move(keepAlive);
  if (FT_New_Memory_Face(freeTypeLibrary(), static_cast<const FT_Byte*>(bytes), static_cast<FT_Long>(length), index,
                         &face->face) != 0) {
    return {};
  }
  return make(std::move(face));
}

boost::shared_ptr<Typeface> Typeface::MakeDefault() {
  return FontMgr::RefDefault()->legacyMakeTypeface("", FontStyle::Normal());
}

int Typeface::countGlyphs() const {
  return static_cast<int>(face_->face->num_glyphs);
}

GlyphID Typeface::unicharToGlyph(char32_t codePoint) const {
  // FreeType gives glyph 0 for an unmapped code point, and that 0 is cached too.
  if (auto found = glyphs_.find(codePoint); found != glyphs_.end()) return found->second;
  const GlyphID glyph = static_cast<GlyphID>(FT_Get_Char_Index(face_->face, codePoint));
  glyphs_.emplace(codePoint, glyph);
  return glyph;
}

float Typeface::glyphAdvance(GlyphID glyph) const {
  // Glyph IDs past the face's count give 0.
  if (glyph >= advances_.size()) return 0;
  float& advance = advances_[glyph];
  if (advance < 0) {
    FT_Fixed units = 0;
    // Unscaled advances in font units. A failed lookup is stored as 0, so it is not retried.
    advance = FT_Get_Advance(face_->face, glyph, FT_LOAD_NO_SCALE, &units) == 0 ? float(units) : 0.0f;
  }
  return advance;
}

Rect Typeface::glyphBounds(GlyphID glyph) const {
  if (auto found = bounds_.find(glyph); found != bounds_.end()) return found->second;
  Rect bounds;
  if (FT_Load_Glyph(face_->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0) {
    const FT_Glyph_Metrics& m = face_->face->glyph->metrics;
    // Empty glyphs such as a space, and failed loads, are cached as an empty Rect.
    if (m.width > 0 && m.height > 0) {
      bounds = Rect::MakeXYWH(float(m.horiBearingX), float(-m.horiBearingY), float(m.width), float(m.height));
    }
  }
  bounds_.emplace(glyph, bounds);
  return bounds;
}

_cairo_font_face* Typeface::cairoFontFace(bool embolden) const {
  // Slot 1 holds the emboldened face and slot 0 the plain one.
  auto& slot = cairoFace_[embolden ? 1 : 0];
  if (!slot) {
    cairo_font_face_t* made = cairo_ft_font_face_create_for_ft_face(face_->face, FT_LOAD_NO_HINTING);
    // The back end may keep the face in its font caches longer than this
    // typeface lives: the face's owner goes with it.
    auto* owner = new std::shared_ptr<Face>(face_);
    // The heap copy of face_ is freed by cairo's destroy callback, so the FreeType face lives as
    // long as cairo's font face.
    if (cairo_font_face_set_user_data(made, &kFaceKey, owner,
                                      [](void* data) { delete static_cast<std::shared_ptr<Face>*>(data); }) !=
        CAIRO_STATUS_SUCCESS) {
      delete owner;
      cairo_font_face_destroy(made);
      // The slot stays empty, so a later call tries again.
      return nullptr;
    }
    if (embolden) cairo_ft_font_face_set_synthesize(made, CAIRO_FT_SYNTHESIZE_BOLD);
    slot.reset(made);
  }
  return slot.get();
}

}  // namespace corvalynth::gfx
