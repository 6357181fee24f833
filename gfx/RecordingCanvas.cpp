/*
 * Records canvas calls instead of drawing them, as a test double. Each protected on* override
 * turns its arguments into one Call through record(), which copies the current total matrix and,
 * when given, the paint, then appends the Call to calls_. The calls stay in the order the canvas
 * issued them until clearCalls(), so a test can compare callNames() or inspect each recorded Call.
 */
#include "gfx/RecordingCanvas.h"

namespace corvalynth::gfx {

RecordingCanvas::RecordingCanvas(ISize size) : Canvas(size) {}

std::vector<std::string> RecordingCanvas::callNames() const {
  std::vector<std::string> names;
  for (const Call& call : calls_) names.push_back(call.name);
  return names;
}

// Returns the Call just appended so an override can set its own extra fields (antiAlias, region,
// glyphs). Each override writes to it at once, because the next push_back may move the vector and
// invalidate the reference.
RecordingCanvas::Call& RecordingCanvas::record(std::string name, const Rect& rect, const Paint* paint) {
  Call call;
  call.name = std::move(name);
  call.matrix = getTotalMatrix();
  call.rect = rect;
  if (paint != nullptr) {
    call.paint = *paint;
    call.hasPaint = true;
  }
  calls_.push_back(std::move(call));
  return calls_.back();
}

void RecordingCanvas::onSave() {
  record("save");
}

void RecordingCanvas::onSaveLayer(const Rect* bounds, const Paint* paint) {
  // A layer with no bounds is recorded with an empty Rect.
  record("saveLayer", bounds != nullptr ? *bounds : Rect(), paint);
}

void RecordingCanvas::onRestore(bool, const Paint*) {
  record("restore");
}

void RecordingCanvas::onSetMatrix(const Matrix&) {
  record("setMatrix");
}

void RecordingCanvas::onClipPath(const Path& path, ClipOp, bool doAntiAlias) {
  record("clipPath", path.getBounds()).antiAlias = doAntiAlias;
}

void RecordingCanvas::onClipRegion(const Region& deviceRegion, ClipOp) {
  record("clipRegion", Rect::Make(deviceRegion.getBounds())).region = deviceRegion;
}

void RecordingCanvas::onDrawPaint(const Paint& paint) {
  // drawPaint covers everything, so its rect is left empty.
  record("drawPaint", {}, &paint);
}

void RecordingCanvas::onDrawRect(const Rect& rect, const Paint& paint) {
  record("drawRect", rect, &paint);
}

void RecordingCanvas::onDrawPath(const Path& path, const Paint& paint) {
  record("drawPath", path.getBounds(), &paint);
}

void RecordingCanvas::onDrawImageRect(const Image&, const Rect&, const Rect& dst, const SamplingOptions&,
                                      const Paint* paint) {
  record("drawImageRect", dst, paint);
}

void RecordingCanvas::onDrawGlyphs(const std::vector<GlyphID>& glyphs, const std::vector<Point>&, Point origin,
                                   const Font&, const Paint& paint) {
  // The rect is zero-sized at the origin; the glyph positions and the font are not recorded.
  record("drawGlyphs", Rect::MakeXYWH(origin.x, origin.y, 0, 0), &paint).glyphs = glyphs;
}

void RecordingCanvas::onDrawRRect(const RRect& rrect, const Paint& paint) {
  record("drawRRect", rrect.rect(), &paint);
}

void RecordingCanvas::onDrawOval(const Rect& oval, const Paint& paint) {
  record("drawOval", oval, &paint);
}

void RecordingCanvas::onDrawLine(Point p0, Point p1, const Paint& paint) {
  // The endpoints are taken as given, not sorted: p0 (10, 0) and p1 (0, 5) record left 10 and
  // right 0.
  record("drawLine", Rect::MakeLTRB(p0.x, p0.y, p1.x, p1.y), &paint);
}

}  // namespace corvalynth::gfx
