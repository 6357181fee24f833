#pragma once

#include <boost/shared_ptr.hpp>
#include <string_view>
#include <vector>

#include "gfx/Color.h"
#include "gfx/Font.h"
#include "gfx/Image.h"
#include "gfx/Matrix.h"
#include "gfx/Paint.h"
#include "gfx/Path.h"
#include "gfx/RRect.h"
#include "gfx/Rect.h"
#include "gfx/Region.h"
#include "gfx/SamplingOptions.h"

namespace corvalynth::gfx {

class Surface;

enum class ClipOp { kDifference, kIntersect };

// The drawing interface: a stack of saved states (matrix and clip, and
// layers that are composited through a paint when restored), clipping, and
// the drawing of shapes, images and text. This base keeps the matrix, the
// save count and the clip's device bounds; a back end (the raster canvas of
// a Surface, or the RecordingCanvas of the tests) does the drawing.
class Canvas {
 public:
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  virtual ~Canvas();

  // Saves the matrix and the clip; answers the save count before the save.
  int save();
  // Like save, and draws everything until the matching restore into a new
  // transparent layer, limited to bounds (local coordinates) when given,
  // which the restore composites through the paint's alpha, colour filter
  // and blend mode (plain source-over without a paint).
  int saveLayer(const Rect* bounds, const Paint* paint);
  int saveLayerAlpha(const Rect* bounds, unsigned alpha);
  // Undoes the last save; a restore with nothing saved does nothing.
  void restore();
  // 1 when nothing is saved.
  int getSaveCount() const { return static_cast<int>(stack_.size()); }
  void restoreToCount(int count);

  void translate(float dx, float dy);
  void scale(float sx, float sy);
  void rotate(float degrees);
  void concat(const Matrix& matrix);
  void setMatrix(const Matrix& matrix);
  void resetMatrix() { setMatrix(Matrix()); }
  const Matrix& getTotalMatrix() const { return stack_.back().matrix; }

  void clipRect(const Rect& rect, ClipOp op, bool doAntiAlias);
  void clipRect(const Rect& rect, bool doAntiAlias = false) { clipRect(rect, ClipOp::kIntersect, doAntiAlias); }
  void clipRRect(const RRect& rrect, ClipOp op, bool doAntiAlias);
  void clipRRect(const RRect& rrect, bool doAntiAlias = false) { clipRRect(rrect, ClipOp::kIntersect, doAntiAlias); }
  void clipPath(const Path& path, ClipOp op, bool doAntiAlias);
  void clipPath(const Path& path, bool doAntiAlias = false) { clipPath(path, ClipOp::kIntersect, doAntiAlias); }
  // A region of device pixels: the matrix does not apply.
  void clipRegion(const Region& deviceRegion, ClipOp op = ClipOp::kIntersect);
  // Device pixels that drawing may still touch (a conservative box).
  IRect getDeviceClipBounds() const { return stack_.back().deviceClip; }
  // The same box in local coordinates; empty when the matrix cannot be inverted.
  Rect getLocalClipBounds() const;
  bool isClipEmpty() const { return getDeviceClipBounds().isEmpty(); }
  // Whether an anti-aliased clip is in effect, and whether one covers some
  // pixels only partly.
  bool hasAntiAliasedClip() const { return stack_.back().antiAliasedClip; }
  bool hasPartialPixelClip() const { return stack_.back().partialPixelClip; }
  // True when a drawing inside the local rectangle would certainly touch nothing.
  bool quickReject(const Rect& localRect) const;

  // The size of the canvas's pixels.
  ISize getBaseLayerSize() const { return size_; }
  // A new raster surface for offscreen drawing that this canvas can draw
  // back; null when the size is refused.
  virtual boost::shared_ptr<Surface> makeSurface(ISize size) const;

  // Fills the clip with a colour; BlendMode::kSrc replaces the pixels, so
  // transparent black clears them.
  void drawColor(Color color, BlendMode mode = BlendMode::kSrcOver);
  void clear(Color color) { drawColor(color, BlendMode::kSrc); }
  void drawPaint(const Paint& paint);
  void drawRect(const Rect& rect, const Paint& paint);
  void drawIRect(const IRect& rect, const Paint& paint) { drawRect(Rect::Make(rect), paint); }
  void drawRRect(const RRect& rrect, const Paint& paint);
  void drawOval(const Rect& oval, const Paint& paint);
  void drawCircle(float cx, float cy, float radius, const Paint& paint);
  void drawCircle(Point center, float radius, const Paint& paint) { drawCircle(center.x, center.y, radius, paint); }
  // A stroked segment; the paint's style is ignored.
  void drawLine(float x0, float y0, float x1, float y1, const Paint& paint);
  void drawLine(Point p0, Point p1, const Paint& paint) { drawLine(p0.x, p0.y, p1.x, p1.y, paint); }
  void drawPath(const Path& path, const Paint& paint);
  // The region's rectangles in local coordinates.
  void drawRegion(const Region& region, const Paint& paint);

  // A null image draws nothing. The paint's alpha, blend mode and colour
  // filter apply; its colour does not.
  void drawImage(const Image* image, float left, float top, const SamplingOptions& sampling = {},
                 const Paint* paint = nullptr);
  void drawImage(const boost::shared_ptr<Image>& image, float left, float top, const SamplingOptions& sampling = {},
                 const Paint* paint = nullptr) {
    drawImage(image.get(), left, top, sampling, paint);
  }
  // The source rectangle of the image (pixels) stretched into dst.
  void drawImageRect(const Image* image, const Rect& src, const Rect& dst, const SamplingOptions& sampling,
                     const Paint* paint);
  void drawImageRect(const Image* image, const Rect& dst, const SamplingOptions& sampling,
                     const Paint* paint = nullptr);
  // The image cut into nine parts by the centre rectangle (image pixels):
  // corners keep their size, edges stretch along one axis, the centre along
  // both; when dst is too small the corners shrink in proportion.
  void drawImageNine(const Image* image, const IRect& center, const Rect& dst, FilterMode filter,
                     const Paint* paint = nullptr);

  // Text with its baseline origin at (x, y), glyphs at the font's advances.
  void drawSimpleText(std::wstring_view utf32, float x, float y, const Font& font, const Paint& paint);
  void drawSimpleText(std::string_view utf8, float x, float y, const Font& font, const Paint& paint);
  void drawString(std::string_view utf8, float x, float y, const Font& font, const Paint& paint) {
    drawSimpleText(utf8, x, y, font, paint);
  }
  // Glyphs at their own positions, relative to origin.
  void drawGlyphs(const std::vector<GlyphID>& glyphs, const std::vector<Point>& positions, Point origin,
                  const Font& font, const Paint& paint);

 protected:
  explicit Canvas(ISize size);

  // The back end's side of each operation. The matrix and the clip bounds are
  // already updated when these run; onRestore learns whether a layer ends.
  virtual void onSave() = 0;
  virtual void onSaveLayer(const Rect* bounds, const Paint* paint) = 0;
  virtual void onRestore(bool layer, const Paint* layerPaint) = 0;
  virtual void onSetMatrix(const Matrix& total) = 0;
  virtual void onClipPath(const Path& path, ClipOp op, bool doAntiAlias) = 0;
  virtual void onClipRegion(const Region& deviceRegion, ClipOp op) = 0;
  virtual void onDrawPaint(const Paint& paint) = 0;
  virtual void onDrawRect(const Rect& rect, const Paint& paint) = 0;
  virtual void onDrawPath(const Path& path, const Paint& paint) = 0;
  virtual void onDrawImageRect(const Image& image, const Rect& src, const Rect& dst, const SamplingOptions& sampling,
                               const Paint* paint) = 0;
  virtual void onDrawGlyphs(const std::vector<GlyphID>& glyphs, const std::vector<Point>& positions, Point origin,
                            const Font& font, const Paint& paint) = 0;
  // Shapes that a back end may record by name; by default they go to onDrawPath.
  virtual void onDrawRRect(const RRect& rrect, const Paint& paint);
  virtual void onDrawOval(const Rect& oval, const Paint& paint);
  virtual void onDrawLine(Point p0, Point p1, const Paint& paint);
  // A sorted rectangle's clip; by default it goes to onClipPath.
  virtual void onClipRect(const Rect& rect, ClipOp op, bool doAntiAlias);

 private:
  struct State {
    Matrix matrix;
    IRect deviceClip;
    bool antiAliasedClip = false;
    bool partialPixelClip = false;
    bool layer = false;
    Paint layerPaint;
    bool hasLayerPaint = false;
  };
  void clipDeviceBounds(const Rect& localBounds, ClipOp op);
  // Notes an anti-aliased clip by the rectangle (local coordinates), or by
  // another outline when null.
  void noteAntiAliasedClip(const Rect* localRect, bool doAntiAlias);
  std::vector<Point> advancePositions(const std::vector<GlyphID>& glyphs, const Font& font) const;

  ISize size_;
  std::vector<State> stack_;
};

}  // namespace corvalynth::gfx
