/*
 * Implements the Canvas hooks on a Cairo context that draws into the target surface. Saves map to
 * cairo_save and cairo_restore. A layer is a Cairo group pushed in onSaveLayer and composited back
 * by compositeGroup from onRestore, which applies the colour filter to the group's pixels, then
 * the blend mode and the alpha. Paths are rebuilt verb by verb, with quads raised to cubics. Clips
 * become Cairo clip paths, and each draw sets the source through applyPaint before it fills,
 * strokes or paints. onSetMatrix hands Cairo the canvas's whole total matrix, so Cairo's matrix
 * stays in step with the canvas.
 */
#include "gfx/CairoCanvas.h"

#include <cairo.h>

#include <algorithm>
#include <array>

namespace corvalynth::gfx {

namespace {

// Lets a unique_ptr release the pattern with cairo_pattern_destroy on every return path.
struct PatternDeleter {
  void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};
using PatternPtr = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

struct FontOptionsDeleter {
  void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
};

// Cairo takes (xx, yx, xy, yy, x0, y0), so skewY comes second: x' = scaleX·x + skewX·y +
// translateX and y' = skewY·x + scaleY·y + translateY.
cairo_matrix_t toCairo(const Matrix& m) {
  cairo_matrix_t out;
  cairo_matrix_init(&out, m.getScaleX(), m.getSkewY(), m.getSkewX(), m.getScaleY(), m.getTranslateX(),
                    m.getTranslateY());
  return out;
}

cairo_operator_t toCairo(BlendMode mode) {
  switch (mode) {
    case BlendMode::kClear: return CAIRO_OPERATOR_CLEAR;
    case BlendMode::kSrc: return CAIRO_OPERATOR_SOURCE;
    case BlendMode::kDst: return CAIRO_OPERATOR_DEST;
    case BlendMode::kSrcOver: return CAIRO_OPERATOR_OVER;
    case BlendMode::kDstOver: return CAIRO_OPERATOR_DEST_OVER;
    case BlendMode::kSrcIn: return CAIRO_OPERATOR_IN;
    case BlendMode::kDstIn: return CAIRO_OPERATOR_DEST_IN;
    case BlendMode::kSrcOut: return CAIRO_OPERATOR_OUT;
    case BlendMode::kDstOut: return CAIRO_OPERATOR_DEST_OUT;
    case BlendMode::kSrcATop: return CAIRO_OPERATOR_ATOP;
    case BlendMode::kDstATop: return CAIRO_OPERATOR_DEST_ATOP;
    case BlendMode::kXor: return CAIRO_OPERATOR_XOR;
    case BlendMode::kPlus: return CAIRO_OPERATOR_ADD;
    case BlendMode::kScreen: return CAIRO_OPERATOR_SCREEN;
    case BlendMode::kOverlay: return CAIRO_OPERATOR_OVERLAY;
    case BlendMode::kDarken: return CAIRO_OPERATOR_DARKEN;
    case BlendMode::kLighten: return CAIRO_OPERATOR_LIGHTEN;
    case BlendMode::kColorDodge: return CAIRO_OPERATOR_COLOR_DODGE;
    case BlendMode::kColorBurn: return CAIRO_OPERATOR_COLOR_BURN;
    case BlendMode::kHardLight: return CAIRO_OPERATOR_HARD_LIGHT;
    case BlendMode::kSoftLight: return CAIRO_OPERATOR_SOFT_LIGHT;
    case BlendMode::kDifference: return CAIRO_OPERATOR_DIFFERENCE;
    case BlendMode::kExclusion: return CAIRO_OPERATOR_EXCLUSION;
    case BlendMode::kMultiply: return CAIRO_OPERATOR_MULTIPLY;
    case BlendMode::kHue: return CAIRO_OPERATOR_HSL_HUE;
    case BlendMode::kSaturation: return CAIRO_OPERATOR_HSL_SATURATION;
    case BlendMode::kColor: return CAIRO_OPERATOR_HSL_COLOR;
    case BlendMode::kLuminosity: return CAIRO_OPERATOR_HSL_LUMINOSITY;
  }
  // Reached only for a value outside the enumerators.
  return CAIRO_OPERATOR_OVER;
}

cairo_extend_t toCairo(TileMode mode) {
  switch (mode) {
    // PAD repeats the edge colour beyond the ends and NONE leaves them transparent, which is what
    // clamp and decal ask for.
    case TileMode::kClamp: return CAIRO_EXTEND_PAD;
    case TileMode::kRepeat: return CAIRO_EXTEND_REPEAT;
    case TileMode::kMirror: return CAIRO_EXTEND_REFLECT;
    case TileMode::kDecal: return CAIRO_EXTEND_NONE;
  }
  return CAIRO_EXTEND_PAD;
}

void setSourceColor(cairo_t* cr, Color c) {
  // Each 0–255 component becomes 0–1 for Cairo, e.g. 128 gives about 0.502; Cairo takes the colour
  // unpremultiplied.
  cairo_set_source_rgba(cr, ColorGetR(c) / 255.0, ColorGetG(c) / 255.0, ColorGetB(c) / 255.0, ColorGetA(c) / 255.0);
}

// Runs the colour matrix over every pixel of a group's surface.
void filterPixels(cairo_pattern_t* group, const ColorFilter& filter) {
  cairo_surface_t* surface = nullptr;
  // A group popped from Cairo is a surface pattern; anything else is left untouched.
  if (cairo_pattern_get_surface(group, &surface) != CAIRO_STATUS_SUCCESS) return;
  // Mapping gives direct access to the pixels whatever kind the group surface is, and it must be
  // paired with the unmap below. The flush makes pending drawing visible in the data.
  cairo_surface_t* image = cairo_surface_map_to_image(surface, nullptr);
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  // The filter expects the ARGB32 layout, so other formats are skipped. mark_dirty tells Cairo the
  // bytes changed behind its back.
  if (data != nullptr && cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32) {
    filter.filterPixels(data, cairo_image_surface_get_width(image), cairo_image_surface_get_height(image),
                        cairo_image_surface_get_stride(image));
    cairo_surface_mark_dirty(image);
  }
  // Unmapping writes the mapped pixels back into the group surface.
  cairo_surface_unmap_image(surface, image);
}

}  // namespace

void CairoCanvas::ContextDeleter::operator()(_cairo* cr) const {
  cairo_destroy(cr);
}

// cairo_create holds its own reference to the target, and target_ is kept here only for flush.
CairoCanvas::CairoCanvas(_cairo_surface* target, ISize size) : Canvas(size), cr_(cairo_create(target)), target_(target) {
  // Text at the font's own advances: no hinting of outlines or metrics.
  std::unique_ptr<cairo_font_options_t, FontOptionsDeleter> options(cairo_font_options_create());
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  // Greyscale, not subpixel, anti-aliasing of glyph edges.
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  // Cairo copies the options into the context, so the unique_ptr may destroy them at the end of
  // the constructor.
  cairo_set_font_options(cr_.get(), options.get());
}

CairoCanvas::~CairoCanvas() = default;

void CairoCanvas::flush() {
  // Makes the surface's memory current with everything drawn so far.
  cairo_surface_flush(target_);
}

void CairoCanvas::onSave() {
  cairo_save(cr_.get());
}

void CairoCanvas::onSaveLayer(const Rect* bounds, const Paint*) {
  cairo_t* cr = cr_.get();
  // The save comes before the clip and the push, so the matching cairo_restore in onRestore also
  // removes the layer's bounds clip. The paint is not used here; Canvas hands it back at restore.
  cairo_save(cr);
  if (bounds != nullptr) {
    cairo_new_path(cr);
    const Rect b = bounds->makeSorted();
    cairo_rectangle(cr, b.left, b.top, b.width(), b.height());
    cairo_clip(cr);
  }
  // From here on, drawing lands in a transparent intermediate surface until compositeGroup pops
  // it.
  cairo_push_group_with_content(cr, CAIRO_CONTENT_COLOR_ALPHA);
}

void CairoCanvas::onRestore(bool layer, const Paint* layerPaint) {
  if (layer) {
    // The group must be popped before cairo_restore, because onSaveLayer pushed it after its save;
    // the two are undone in reverse order.
    compositeGroup(layerPaint);
  }
  cairo_restore(cr_.get());
}

void CairoCanvas::compositeGroup(const Paint* paint) {
  cairo_t* cr = cr_.get();
  // Popping ends the redirection and returns the group as a pattern, which PatternPtr destroys at
  // the end.
  PatternPtr group(cairo_pop_group(cr));
  // The filter changes the group's pixels in place before they are composited.
  if (paint != nullptr && paint->getColorFilter()) filterPixels(group.get(), *paint->getColorFilter());
  // Popping restored the matrix of the push, which the group's pattern matrix expects.
  cairo_save(cr);
  // The save and restore keep this source and operator from staying on the context for later
  // draws.
  cairo_set_source(cr, group.get());
  cairo_set_operator(cr, paint != nullptr ? toCairo(paint->getBlendMode()) : CAIRO_OPERATOR_OVER);
  // With no paint the group goes down with plain source-over at full opacity.
  cairo_paint_with_alpha(cr, paint != nullptr ? paint->getAlphaf() : 1.0);
  cairo_restore(cr);
}

void CairoCanvas::onSetMatrix(const Matrix& total) {
  const cairo_matrix_t m = toCairo(total);
  // Replaces Cairo's matrix rather than concatenating, since Canvas passes its total matrix.
  cairo_set_matrix(cr_.get(), &m);
}

// Walks the verbs and takes points in order: one for a move or a line, two for a quad, three for a
// cubic and none for a close. current tracks the last end point, which the quad conversion needs.
void CairoCanvas::appendPath(const Path& path) {
  cairo_t* cr = cr_.get();
  const std::vector<Point>& p = path.points();
  std::size_t i = 0;
  Point current;
  for (Path::Verb verb : path.verbs()) {
    switch (verb) {
      case Path::Verb::kMove:
        current = p[i++];
        cairo_move_to(cr, current.x, current.y);
        break;
      case Path::Verb::kLine:
        current = p[i++];
        cairo_line_to(cr, current.x, current.y);
        break;
      case Path::Verb::kQuad: {
        // The cubic with the same curve.
        const Point q = p[i], end = p[i + 1];
        // Each control point lies two thirds of the way toward q. For current (0,0), q (3,3) and
        // end (6,0), this gives c1 (2,2) and c2 (4,2).
        const Point c1 = current + (q - current) * (2.0f / 3.0f);
        const Point c2 = end + (q - end) * (2.0f / 3.0f);
        cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, end.x, end.y);
        current = end;
        i += 2;
        break;
      }
      case Path::Verb::kCubic:
        cairo_curve_to(cr, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, p[i + 2].x, p[i + 2].y);
        current = p[i + 2];
        i += 3;
        break;
      case Path::Verb::kClose:
        cairo_close_path(cr);
        break;
    }
  }
}

void CairoCanvas::appendCanvasBounds() {
  // The local clip bounds are outset by one more unit, so the rectangle encloses every pixel the
  // clip could still reach.
  const Rect local = getLocalClipBounds();
  Path path;
  path.addRect(local.makeOutset(1, 1));
  appendPath(path);
}

void CairoCanvas::onClipPath(const Path& path, ClipOp op, bool doAntiAlias) {
  cairo_t* cr = cr_.get();
  // Clears any leftover path so the clip uses only this one.
  cairo_new_path(cr);
  appendPath(path);
  cairo_set_fill_rule(cr, path.getFillType() == PathFillType::kEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD
                                                                        : CAIRO_FILL_RULE_WINDING);
  if (op == ClipOp::kDifference) {
    // Everything but the path: the canvas with the path cut out (exact for
    // paths whose contours do not overlap).
    appendCanvasBounds();
    // Under even-odd, the outer rectangle together with the path's contours keeps only the area
    // inside the rectangle and outside the path.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  }
  cairo_set_antialias(cr, doAntiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_clip(cr);
}

void CairoCanvas::onClipRect(const Rect& rect, ClipOp op, bool doAntiAlias) {
  if (op != ClipOp::kIntersect) {
    // The base class turns the rectangle into a path and calls onClipPath, which handles
    // difference.
    Canvas::onClipRect(rect, op, doAntiAlias);
    return;
  }
  // The outline a rectangle's path gives, without building the path.
  cairo_t* cr = cr_.get();
  cairo_new_path(cr);
  cairo_move_to(cr, rect.left, rect.top);
  cairo_line_to(cr, rect.right, rect.top);
  cairo_line_to(cr, rect.right, rect.bottom);
  cairo_line_to(cr, rect.left, rect.bottom);
  cairo_close_path(cr);
  // The clip is set up for a single contour, so winding gives its interior whatever the
  // rectangle's direction.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_set_antialias(cr, doAntiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_clip(cr);
}

void CairoCanvas::onClipRegion(const Region& deviceRegion, ClipOp op) {
  cairo_t* cr = cr_.get();
  cairo_new_path(cr);
  cairo_save(cr);
  // The rectangles are added under the identity, so they fall on device pixels whatever the
  // current matrix.
  cairo_identity_matrix(cr);
  for (const IRect& r : deviceRegion.rects()) cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
  if (op == ClipOp::kDifference) {
    // The base layer outset by one encloses everything. Under even-odd, each region rectangle
    // becomes a hole in it.
    const IRect all = IRect::MakeSize(getBaseLayerSize()).makeOutset(1, 1);
    cairo_rectangle(cr, all.left, all.top, all.width(), all.height());
  }
  cairo_restore(cr);  // keeps the path, in device space
  cairo_set_fill_rule(cr, op == ClipOp::kDifference ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  // Region edges lie on whole pixels, so anti-aliasing has nothing to smooth.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_clip(cr);
}

void CairoCanvas::applyPaint(const Paint& paint) {
  cairo_t* cr = cr_.get();
  const ColorFilter* filter = paint.getColorFilter().get();
  // A shader becomes a linear gradient. The colour filter is applied to each stop colour, not to
  // each pixel, and the paint's alpha is multiplied into every stop's alpha.
  if (const Shader* shader = paint.getShader().get()) {
    PatternPtr gradient(cairo_pattern_create_linear(shader->start().x, shader->start().y, shader->end().x,
                                                    shader->end().y));
    for (std::size_t i = 0; i < shader->colors().size(); ++i) {
      Color c = shader->colors()[i];
      if (filter != nullptr) c = filter->filterColor(c);
      cairo_pattern_add_color_stop_rgba(gradient.get(), shader->positions()[i], ColorGetR(c) / 255.0,
                                        ColorGetG(c) / 255.0, ColorGetB(c) / 255.0,
                                        ColorGetA(c) / 255.0 * paint.getAlphaf());
    }
    cairo_pattern_set_extend(gradient.get(), toCairo(shader->tileMode()));
    Matrix inverse;
    // A Cairo pattern matrix maps user space into pattern space, so the inverse of the shader's
    // local matrix is set. An identity or non-invertible local matrix leaves the pattern's default
    // identity.
    if (!shader->localMatrix().isIdentity() && shader->localMatrix().invert(&inverse)) {
      const cairo_matrix_t m = toCairo(inverse);
      cairo_pattern_set_matrix(gradient.get(), &m);
    }
    cairo_set_source(cr, gradient.get());
  } else {
    // Without a shader the source is the paint's solid colour, passed through the filter if there
    // is one.
    setSourceColor(cr, filter != nullptr ? filter->filterColor(paint.getColor()) : paint.getColor());
  }
  cairo_set_operator(cr, toCairo(paint.getBlendMode()));
  cairo_set_antialias(cr, paint.isAntiAlias() ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

void CairoCanvas::paintCurrentPath(const Paint& paint, PathFillType fillType) {
  cairo_t* cr = cr_.get();
  // The current path is consumed: cairo_fill and cairo_stroke clear it, while fill_preserve keeps
  // it so that stroke-and-fill can stroke the same path.
  applyPaint(paint);
  const Paint::Style style = paint.getStyle();
  if (style == Paint::kFill_Style || style == Paint::kStrokeAndFill_Style) {
    cairo_set_fill_rule(cr, fillType == PathFillType::kEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    if (style == Paint::kFill_Style) {
      cairo_fill(cr);
      return;
    }
    cairo_fill_preserve(cr);
  }
  static constexpr cairo_line_cap_t kCaps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};
  static constexpr cairo_line_join_t kJoins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL};
  // The cap and join values index these tables in butt, round, square and miter, round, bevel
  // order.
  cairo_set_line_cap(cr, kCaps[paint.getStrokeCap()]);
  cairo_set_line_join(cr, kJoins[paint.getStrokeJoin()]);
  cairo_set_miter_limit(cr, paint.getStrokeMiter());
  if (paint.getStrokeWidth() > 0) {
    cairo_set_line_width(cr, paint.getStrokeWidth());
    cairo_stroke(cr);
  } else {
    // A hairline: one device pixel, whatever the matrix. The path is already in device space.
    cairo_save(cr);
    // Cairo holds the path in device space already, so resetting the matrix changes only how the
    // one-unit width is measured.
    cairo_identity_matrix(cr);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
}

void CairoCanvas::onDrawPaint(const Paint& paint) {
  applyPaint(paint);
  // Covers the whole current clip.
  cairo_paint(cr_.get());
}

void CairoCanvas::onDrawRect(const Rect& rect, const Paint& paint) {
  cairo_t* cr = cr_.get();
  cairo_new_path(cr);
  cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
  paintCurrentPath(paint, PathFillType::kWinding);
}

void CairoCanvas::onDrawPath(const Path& path, const Paint& paint) {
  cairo_t* cr = cr_.get();
  cairo_new_path(cr);
  appendPath(path);
  paintCurrentPath(paint, path.getFillType());
}

void CairoCanvas::onDrawImageRect(const Image& image, const Rect& src, const Rect& dst,
                                  const SamplingOptions& sampling, const Paint* paint) {
  cairo_t* cr = cr_.get();
  const bool filtered = paint != nullptr && paint->getColorFilter();
  // A group is pushed only when there is a colour filter, so that the filter runs on the image's
  // pixels alone.
  if (filtered) cairo_push_group_with_content(cr, CAIRO_CONTENT_COLOR_ALPHA);
  cairo_save(cr);
  PatternPtr pattern(cairo_pattern_create_for_surface(image.cairoSurface()));
  // Pattern space from local space: dst maps onto src.
  const double sx = src.width() / dst.width(), sy = src.height() / dst.height();
  cairo_matrix_t m;
  // For src 0–100 wide and dst 10–60, sx is 2 and x0 is 0 − 10·2 = −20, so local x 10 maps to
  // pattern 0 and local x 60 to pattern 100.
  cairo_matrix_init(&m, sx, 0, 0, sy, src.left - dst.left * sx, src.top - dst.top * sy);
  cairo_pattern_set_matrix(pattern.get(), &m);
  // Minified means more than one source pixel per destination pixel; the GOOD filter is chosen
  // only then, and only when mipmapping is asked for.
  const bool minified = sx > 1 || sy > 1;
  cairo_pattern_set_filter(pattern.get(), sampling.filter == FilterMode::kNearest ? CAIRO_FILTER_NEAREST
                                          : minified && sampling.mipmap != MipmapMode::kNone ? CAIRO_FILTER_GOOD
                                                                                             : CAIRO_FILTER_BILINEAR);
  // PAD stretches the edge pixels, so bilinear sampling at the dst edges does not fade to
  // transparent.
  cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
  cairo_new_path(cr);
  cairo_rectangle(cr, dst.left, dst.top, dst.width(), dst.height());
  cairo_set_antialias(cr, paint != nullptr && paint->isAntiAlias() ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  // The image shows only inside dst, and the clip is undone by the restore.
  cairo_clip(cr);
  cairo_set_source(cr, pattern.get());
  if (filtered) {
    // In the filtered case the image goes into the group with the default operator and alpha. The
    // restore comes before compositeGroup, because the save was made after the push, and
    // compositeGroup then applies blend and alpha.
    cairo_paint(cr);
    cairo_restore(cr);
    compositeGroup(paint);
    return;
  }
  cairo_set_operator(cr, paint != nullptr ? toCairo(paint->getBlendMode()) : CAIRO_OPERATOR_OVER);
  cairo_paint_with_alpha(cr, paint != nullptr ? paint->getAlphaf() : 1.0);
  cairo_restore(cr);
}

void CairoCanvas::onDrawGlyphs(const std::vector<GlyphID>& glyphs, const std::vector<Point>& positions, Point origin,
                               const Font& font, const Paint& paint) {
  const boost::shared_ptr<Typeface>& typeface = font.getTypeface();
  // Nothing is drawn without a typeface, a positive size and a Cairo font face.
  if (!typeface || font.getSize() <= 0) return;
  cairo_font_face_t* face = typeface->cairoFontFace(font.isEmbolden());
  if (face == nullptr) return;
  cairo_t* cr = cr_.get();
  std::vector<cairo_glyph_t> run(glyphs.size());
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    // Each glyph's position is offset by the origin.
    run[i] = {glyphs[i], origin.x + positions[i].x, origin.y + positions[i].y};
  }
  cairo_set_font_face(cr, face);
  cairo_set_font_size(cr, font.getSize());
  // The font is set first and applyPaint afterwards, so the glyphs use the paint's source,
  // operator and anti-aliasing.
  applyPaint(paint);
  cairo_show_glyphs(cr, run.data(), static_cast<int>(run.size()));
}

}  // namespace corvalynth::gfx
