#pragma once

// Internal to the drawing layer: the raster canvas of a Surface.

#include <memory>

#include "gfx/Canvas.h"

struct _cairo;
struct _cairo_surface;
struct _cairo_pattern;

namespace corvalynth::gfx {

// Draws with Cairo into an image surface.
class CairoCanvas final : public Canvas {
 public:
  CairoCanvas(_cairo_surface* target, ISize size);
  ~CairoCanvas() override;

  // Finishes pending drawing so that the pixels can be read.
  void flush();

 protected:
  void onSave() override;
  void onSaveLayer(const Rect* bounds, const Paint* paint) override;
  void onRestore(bool layer, const Paint* layerPaint) override;
  void onSetMatrix(const Matrix& total) override;
  void onClipPath(const Path& path, ClipOp op, bool doAntiAlias) override;
  void onClipRect(const Rect& rect, ClipOp op, bool doAntiAlias) override;
  void onClipRegion(const Region& deviceRegion, ClipOp op) override;
  void onDrawPaint(const Paint& paint) override;
  void onDrawRect(const Rect& rect, const Paint& paint) override;
  void onDrawPath(const Path& path, const Paint& paint) override;
  void onDrawImageRect(const Image& image, const Rect& src, const Rect& dst, const SamplingOptions& sampling,
                       const Paint* paint) override;
  void onDrawGlyphs(const std::vector<GlyphID>& glyphs, const std::vector<Point>& positions, Point origin,
                    const Font& font, const Paint& paint) override;

 private:
  void appendPath(const Path& path);
  // Source, blend mode and anti-aliasing of a paint.
  void applyPaint(const Paint& paint);
  // Fills or strokes the current path as the paint says.
  void paintCurrentPath(const Paint& paint, PathFillType fillType);
  // Composites the group pushed last through the paint (alpha, colour filter, blend mode).
  void compositeGroup(const Paint* paint);
  // Adds a rectangle around the whole canvas, in local coordinates, for
  // difference clips.
  void appendCanvasBounds();

  struct ContextDeleter {
    void operator()(_cairo* cr) const;
  };
  std::unique_ptr<_cairo, ContextDeleter> cr_;
  _cairo_surface* target_;
};

}  // namespace corvalynth::gfx
