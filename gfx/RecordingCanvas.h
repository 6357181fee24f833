#pragma once

#include <string>
#include <vector>

#include "gfx/Canvas.h"

namespace corvalynth::gfx {

// A canvas that draws nothing and records every call in order, with the
// matrix it was made under: the test double for code that paints.
class RecordingCanvas final : public Canvas {
 public:
  struct Call {
    // "save", "saveLayer", "restore", "setMatrix", "clipPath", "clipRegion",
    // "drawPaint", "drawRect", "drawRRect", "drawOval", "drawLine",
    // "drawPath", "drawImageRect", "drawGlyphs".
    std::string name;
    Matrix matrix;  // the total matrix when the call was made
    Rect rect;  // the rectangle, the layer's or clip's bounds, the path's bounds, the image's dst
    Paint paint;  // the paint of a drawing or a layer
    bool hasPaint = false;
    bool antiAlias = false;  // of a clip
    Region region;  // of a region clip
    std::vector<GlyphID> glyphs;  // of drawn text
  };

  explicit RecordingCanvas(ISize size);

  const std::vector<Call>& calls() const { return calls_; }
  // The names of the calls, in order.
  std::vector<std::string> callNames() const;
  void clearCalls() { calls_.clear(); }

 protected:
  void onSave() override;
  void onSaveLayer(const Rect* bounds, const Paint* paint) override;
  void onRestore(bool layer, const Paint* layerPaint) override;
  void onSetMatrix(const Matrix& total) override;
  void onClipPath(const Path& path, ClipOp op, bool doAntiAlias) override;
  void onClipRegion(const Region& deviceRegion, ClipOp op) override;
  void onDrawPaint(const Paint& paint) override;
  void onDrawRect(const Rect& rect, const Paint& paint) override;
  void onDrawPath(const Path& path, const Paint& paint) override;
  void onDrawImageRect(const Image& image, const Rect& src, const Rect& dst, const SamplingOptions& sampling,
                       const Paint* paint) override;
  void onDrawGlyphs(const std::vector<GlyphID>& glyphs, const std::vector<Point>& positions, Point origin,
                    const Font& font, const Paint& paint) override;
  void onDrawRRect(const RRect& rrect, const Paint& paint) override;
  void onDrawOval(const Rect& oval, const Paint& paint) override;
  void onDrawLine(Point p0, Point p1, const Paint& paint) override;

 private:
  Call& record(std::string name, const Rect& rect = {}, const Paint* paint = nullptr);

  std::vector<Call> calls_;
};

}  // namespace corvalynth::gfx
