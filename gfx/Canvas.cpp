/*
 * Keeps the canvas state that the back ends build on: a stack of State entries, each pushed as a
 * copy of the one below, holding the matrix, conservative device clip bounds, anti-aliasing flags
 * and, for a layer, its paint. Public calls first update the top entry, then forward to the
 * virtual on* hooks. Shapes without a hook of their own, such as rounded rects, ovals, lines and
 * regions, are reduced to paths. restore never pops the first entry, so the stack always has a top
 * to read.
 */
#include "gfx/Canvas.h"

#include <algorithm>
#include <cmath>

#include "gfx/Surface.h"

namespace corvalynth::gfx {

Canvas::Canvas(ISize size) : size_(size) {
  State initial;
  // The first entry clips to the whole base layer.
  initial.deviceClip = IRect::MakeSize(size);
  stack_.push_back(initial);
}

Canvas::~Canvas() = default;

int Canvas::save() {
  // The count from before the push is returned, so restoreToCount with it brings the stack back to
  // how it was.
  const int count = getSaveCount();
  State state = stack_.back();
  // The copy inherits matrix and clip but not the layer flags, so restoring it does not composite
  // anything.
  state.layer = false;
  state.hasLayerPaint = false;
  stack_.push_back(state);
  onSave();
  return count;
}

int Canvas::saveLayer(const Rect* bounds, const Paint* paint) {
  const int count = getSaveCount();
  State state = stack_.back();
  state.layer = true;
  state.hasLayerPaint = paint != nullptr;
  // The paint is copied into the entry, and onRestore later gets a pointer to that copy.
  state.layerPaint = paint != nullptr ? *paint : Paint();
  stack_.push_back(state);
  onSaveLayer(bounds, paint);
  // The layer's bounds clip what is drawn into it, with anti-aliasing.
  if (bounds != nullptr) {
    // A layer's bounds count as an anti-aliased clip.
    noteAntiAliasedClip(bounds, true);
    clipDeviceBounds(*bounds, ClipOp::kIntersect);
  }
  return count;
}

int Canvas::saveLayerAlpha(const Rect* bounds, unsigned alpha) {
  Paint paint;
  paint.setAlpha(alpha);
  return saveLayer(bounds, &paint);
}

void Canvas::restore() {
  // Extra restores are ignored once only the first entry is left.
  if (stack_.size() <= 1) return;
  // The entry is copied before the pop, so the layer paint pointer stays valid during onRestore.
  const State ended = stack_.back();
  stack_.pop_back();
  onRestore(ended.layer, ended.hasLayerPaint ? &ended.layerPaint : nullptr);
}

void Canvas::restoreToCount(int count) {
  while (getSaveCount() > std::max(count, 1)) restore();
}

void Canvas::translate(float dx, float dy) {
  // A null translation, scale or rotation calls nothing, so onSetMatrix is not called needlessly.
  if (dx != 0 || dy != 0) concat(Matrix::Translate(dx, dy));
}

void Canvas::scale(float sx, float sy) {
  if (sx != 1 || sy != 1) concat(Matrix::Scale(sx, sy));
}

void Canvas::rotate(float degrees) {
  if (degrees != 0) concat(Matrix::RotateDeg(degrees));
}

void Canvas::concat(const Matrix& matrix) {
  if (matrix.isIdentity()) return;
  // The argument goes on the right, so it acts on local coordinates before the existing transform.
  setMatrix(getTotalMatrix() * matrix);
}

void Canvas::setMatrix(const Matrix& matrix) {
  // Only the top entry changes, and restore brings back the matrix below it.
  stack_.back().matrix = matrix;
  onSetMatrix(matrix);
}

void Canvas::clipDeviceBounds(const Rect& localBounds, ClipOp op) {
  if (op != ClipOp::kIntersect) return;  // a difference may leave the whole box
  IRect& clip = stack_.back().deviceClip;
  // The bounds are mapped through the total matrix and rounded out to whole pixels; if they miss
  // the clip, the clip becomes empty.
  if (!clip.intersect(getTotalMatrix().mapRect(localBounds).roundOut())) clip = {};
}

void Canvas::noteAntiAliasedClip(const Rect* localRect, bool doAntiAlias) {
  if (!doAntiAlias) return;
  State& state = stack_.back();
  state.antiAliasedClip = true;
  bool partial = true;
  // A clip edge is partial unless a rectangle maps to a rectangle with whole-number edges. Under
  // the identity, 0.5–10 is partial and 0–10 is not. Paths, which come in as null, always count as
  // partial.
  if (localRect != nullptr && state.matrix.rectStaysRect()) {
    const Rect device = state.matrix.mapRect(*localRect);
    const auto whole = [](float v) { return std::floor(v) == v; };
    partial = !(whole(device.left) && whole(device.top) && whole(device.right) && whole(device.bottom));
  }
  if (partial) state.partialPixelClip = true;
}

void Canvas::clipRect(const Rect& rect, ClipOp op, bool doAntiAlias) {
  // Sorting lets a rectangle given with swapped edges clip the same area.
  const Rect sorted = rect.makeSorted();
  noteAntiAliasedClip(&sorted, doAntiAlias);
  clipDeviceBounds(sorted, op);
  onClipRect(sorted, op, doAntiAlias);
}

void Canvas::onClipRect(const Rect& rect, ClipOp op, bool doAntiAlias) {
  Path path;
  path.addRect(rect);
  onClipPath(path, op, doAntiAlias);
}

void Canvas::clipRRect(const RRect& rrect, ClipOp op, bool doAntiAlias) {
  Path path;
  // This goes through clipPath rather than the hook, so the anti-aliasing flags and the device
  // bounds are updated.
  path.addRRect(rrect);
  clipPath(path, op, doAntiAlias);
}

void Canvas::clipPath(const Path& path, ClipOp op, bool doAntiAlias) {
  noteAntiAliasedClip(nullptr, doAntiAlias);
  clipDeviceBounds(path.getBounds(), op);
  onClipPath(path, op, doAntiAlias);
}

void Canvas::clipRegion(const Region& deviceRegion, ClipOp op) {
  // The region is in device coordinates, so its bounds intersect the clip without the matrix.
  if (op == ClipOp::kIntersect) {
    IRect& clip = stack_.back().deviceClip;
    if (!clip.intersect(deviceRegion.getBounds())) clip = {};
  }
  onClipRegion(deviceRegion, op);
}

Rect Canvas::getLocalClipBounds() const {
  Matrix inverse;
  // A non-invertible matrix has no local space, so an empty rectangle comes back.
  if (!getTotalMatrix().invert(&inverse)) return {};
  // One pixel of slack for anti-aliased edges.
  return inverse.mapRect(Rect::Make(getDeviceClipBounds().makeOutset(1, 1)));
}

bool Canvas::quickReject(const Rect& localRect) const {
  // Rounding out and the one-pixel outset match the slack in getLocalClipBounds. true means
  // nothing drawn in the rectangle could reach the clip.
  const IRect device = getTotalMatrix().mapRect(localRect).roundOut().makeOutset(1, 1);
  return !device.intersects(getDeviceClipBounds());
}

boost::shared_ptr<Surface> Canvas::makeSurface(ISize size) const {
  return Surface::MakeRaster(size);
}

void Canvas::drawColor(Color color, BlendMode mode) {
  Paint paint(color);
  paint.setBlendMode(mode);
  drawPaint(paint);
}

void Canvas::drawPaint(const Paint& paint) {
  onDrawPaint(paint);
}

void Canvas::drawRect(const Rect& rect, const Paint& paint) {
  // Sorted so that a rectangle with swapped edges still draws.
  onDrawRect(rect.makeSorted(), paint);
}

void Canvas::drawRRect(const RRect& rrect, const Paint& paint) {
  if (rrect.isRect()) {
    drawRect(rrect.rect(), paint);
  } else {
    onDrawRRect(rrect, paint);
  }
}

void Canvas::drawOval(const Rect& oval, const Paint& paint) {
  onDrawOval(oval.makeSorted(), paint);
}

void Canvas::drawCircle(float cx, float cy, float radius, const Paint& paint) {
  // A negative radius draws a zero-sized oval.
  if (radius < 0) radius = 0;
  onDrawOval(Rect::MakeLTRB(cx - radius, cy - radius, cx + radius, cy + radius), paint);
}

void Canvas::drawLine(float x0, float y0, float x1, float y1, const Paint& paint) {
  onDrawLine({x0, y0}, {x1, y1}, paint);
}

void Canvas::drawPath(const Path& path, const Paint& paint) {
  onDrawPath(path, paint);
}

void Canvas::drawRegion(const Region& region, const Paint& paint) {
  // All the region's rectangles go into one path and are drawn in a single call.
  if (region.isEmpty()) return;
  Path path;
  for (const IRect& rect : region.rects()) path.addRect(Rect::Make(rect));
  onDrawPath(path, paint);
}

void Canvas::onDrawRRect(const RRect& rrect, const Paint& paint) {
  Path path;
  path.addRRect(rrect);
  onDrawPath(path, paint);
}

void Canvas::onDrawOval(const Rect& oval, const Paint& paint) {
  Path path;
  path.addOval(oval);
  onDrawPath(path, paint);
}

void Canvas::onDrawLine(Point p0, Point p1, const Paint& paint) {
  Path path;
  path.moveTo(p0).lineTo(p1);
  Paint stroke(paint);
  // A line encloses no area, so the copy is forced to stroke whatever the paint's style.
  stroke.setStyle(Paint::kStroke_Style);
  onDrawPath(path, stroke);
}

void Canvas::drawImage(const Image* image, float left, float top, const SamplingOptions& sampling,
                       const Paint* paint) {
  if (image == nullptr) return;
  const Rect src = Rect::Make(image->bounds());
  // The whole image at its natural size with its top-left corner at (left, top).
  onDrawImageRect(*image, src, src.makeOffset(left, top), sampling, paint);
}

void Canvas::drawImageRect(const Image* image, const Rect& src, const Rect& dst, const SamplingOptions& sampling,
                           const Paint* paint) {
  // Empty source or destination rectangles are dropped here, before the hook.
  if (image == nullptr || src.isEmpty() || dst.isEmpty()) return;
  onDrawImageRect(*image, src, dst, sampling, paint);
}

void Canvas::drawImageRect(const Image* image, const Rect& dst, const SamplingOptions& sampling,
                           const Paint* paint) {
  if (image == nullptr) return;
  drawImageRect(image, Rect::Make(image->bounds()), dst, sampling, paint);
}

void Canvas::drawImageNine(const Image* image, const IRect& center, const Rect& dst, FilterMode filter,
                           const Paint* paint) {
  if (image == nullptr || dst.isEmpty()) return;
  IRect c = center;
  // The centre is clipped to the image; if it misses, a zero-sized centre in the middle of the
  // image leaves only the four corners.
  if (!c.intersect(image->bounds())) c = IRect::MakeXYWH(image->width() / 2, image->height() / 2, 0, 0);
  // Source and destination cuts along one axis: corners keep their size,
  // shrunk in proportion when the destination is too small for both.
  auto cuts = [](float size, float first, float last, float start, float extent, float out[4], float in[4]) {
    in[0] = 0;
    in[1] = first;
    in[2] = last;
    in[3] = size;
    const float fixed = first + (size - last);
    // fixed is the two corners' combined size. For size 30 with first 10 and last 20, fixed is 20;
    // an extent of 10 gives shrink 0.5, so out becomes start, start + 5, start + 5 and start + 10.
    const float shrink = fixed > extent && fixed > 0 ? extent / fixed : 1.0f;
    out[0] = start;
    out[1] = start + first * shrink;
    out[2] = start + extent - (size - last) * shrink;
    out[3] = start + extent;
  };
  float xOut[4], xIn[4], yOut[4], yIn[4];
  cuts(float(image->width()), float(c.left), float(c.right), dst.left, dst.width(), xOut, xIn);
  cuts(float(image->height()), float(c.top), float(c.bottom), dst.top, dst.height(), yOut, yIn);
  const SamplingOptions sampling(filter);
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const Rect src = Rect::MakeLTRB(xIn[column], yIn[row], xIn[column + 1], yIn[row + 1]);
      const Rect out = Rect::MakeLTRB(xOut[column], yOut[row], xOut[column + 1], yOut[row + 1]);
      // Of the nine patches, those with an empty source or destination, such as a zero-sized
      // centre, are skipped.
      if (!src.isEmpty() && !out.isEmpty()) onDrawImageRect(*image, src, out, sampling, paint);
    }
  }
}

std::vector<Point> Canvas::advancePositions(const std::vector<GlyphID>& glyphs, const Font& font) const {
  std::vector<Point> positions;
  positions.reserve(glyphs.size());
  // The pen starts at 0 and moves by each glyph's advance, and every glyph sits on y = 0.
  float pen = 0;
  for (GlyphID glyph : glyphs) {
    positions.push_back({pen, 0});
    pen += font.glyphAdvance(glyph);
  }
  return positions;
}

void Canvas::drawSimpleText(std::wstring_view utf32, float x, float y, const Font& font, const Paint& paint) {
  const std::vector<GlyphID> glyphs = font.textToGlyphs(utf32);
  // The run's positions are relative to (x, y), which is passed on as the origin.
  if (!glyphs.empty()) onDrawGlyphs(glyphs, advancePositions(glyphs, font), {x, y}, font, paint);
}

void Canvas::drawSimpleText(std::string_view utf8, float x, float y, const Font& font, const Paint& paint) {
  const std::vector<GlyphID> glyphs = font.textToGlyphs(utf8);
  if (!glyphs.empty()) onDrawGlyphs(glyphs, advancePositions(glyphs, font), {x, y}, font, paint);
}

void Canvas::drawGlyphs(const std::vector<GlyphID>& glyphs, const std::vector<Point>& positions, Point origin,
                        const Font& font, const Paint& paint) {
  // Fewer positions than glyphs draws nothing; extra positions are ignored.
  if (glyphs.empty() || positions.size() < glyphs.size()) return;
  onDrawGlyphs(glyphs, positions, origin, font, paint);
}

}  // namespace corvalynth::gfx
