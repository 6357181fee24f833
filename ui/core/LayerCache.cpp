#include "ui/core/LayerCache.h"

#include <cmath>

#include "gfx/Canvas.h"
#include "gfx/ColorFilter.h"
#include "gfx/Image.h"
#include "gfx/Paint.h"
#include "gfx/Region.h"
#include "gfx/Surface.h"

namespace corvalynth::ui {

namespace {

using FilterPtr = boost::shared_ptr<const gfx::ColorFilter>;

bool sameFilter(const FilterPtr& a, const FilterPtr& b) {
  if (!a || !b) return a == b;
  return a == b || a->matrix() == b->matrix();
}

// The transform less its whole pixels of translation: images drawn with
// transforms that differ only there hold the same pixels.
gfx::Matrix withoutWholePixels(const gfx::Matrix& m) {
  const float x = m.getTranslateX(), y = m.getTranslateY();
  return gfx::Matrix::MakeAll(m.getScaleX(), m.getSkewX(), x - std::floor(x), m.getSkewY(), m.getScaleY(),
                              y - std::floor(y));
}

}  // namespace

void LayerCache::release() {
  image.reset();
  dirty = true;
  listed = false;
}

LayerCache::Result LayerCache::paint(gfx::Canvas& canvas, const gfx::Rect& layerBounds, const gfx::Paint& layerPaint,
                                     std::uint64_t frameNumber, const std::function<void(gfx::Canvas&)>& drawContent) {
  // Content drawn inside an anti-aliased clip edge is covered by it twice
  // when drawn as a layer (in the layer and when compositing it), and once
  // when drawn apart from that clip: such layers are drawn anew.
  if (canvas.hasPartialPixelClip()) return Result::kNotDrawn;
  const gfx::Matrix total = canvas.getTotalMatrix();
  const gfx::IRect area = total.mapRect(layerBounds).roundOut();
  if (area.isEmpty()) return Result::kFromImage;  // nothing to show, as a layer would show nothing

  const gfx::Matrix key = withoutWholePixels(total);
  const bool antiAliasedClip = canvas.hasAntiAliasedClip();
  const bool stale = dirty || !image || image->dimensions() != area.size() || key != transform ||
                     layerBounds != bounds || antiAliasedClip != inAntiAliasedClip || layerPaint.getAlpha() != alpha ||
                     !sameFilter(layerPaint.getColorFilter(), filter);
  Result result = Result::kFromImage;
  if (stale) {
    image.reset();
    gfx::Bitmap pixels;
    const auto surface = pixels.tryAllocPixels(area.width(), area.height()) ? gfx::Surface::MakeRasterDirect(pixels)
                                                                             : boost::shared_ptr<gfx::Surface>();
    if (!surface) return Result::kNotDrawn;
    gfx::Canvas& offscreen = *surface->getCanvas();
    // Moved by whole pixels only, so every edge falls on the pixel fraction
    // it has on the canvas.
    gfx::Matrix moved = total;
    moved.postTranslate(static_cast<float>(-area.left), static_cast<float>(-area.top));
    offscreen.save();
    // Drawn as on the canvas: inside a clip of the same kind (how the edges of
    // clips inside are covered depends on it), through a layer of the same
    // bounds, filter and alpha, composited onto nothing.
    const gfx::IRect whole = gfx::IRect::MakeWH(area.width(), area.height());
    offscreen.clipRegion(gfx::Region(whole));
    if (antiAliasedClip) offscreen.clipRect(gfx::Rect::Make(whole), true);
    offscreen.setMatrix(moved);
    gfx::Paint filtered;
    filtered.setColorFilter(layerPaint.getColorFilter());
    filtered.setAlpha(layerPaint.getAlpha());
    offscreen.saveLayer(&layerBounds, &filtered);
    drawContent(offscreen);
    offscreen.restore();
    offscreen.restore();
    surface->peekPixels();  // every drawing applied before the pixels change hands
    image = gfx::Image::MakeFromBitmap(std::move(pixels));
    if (!image) return Result::kNotDrawn;
    transform = key;
    bounds = layerBounds;
    inAntiAliasedClip = antiAliasedClip;
    alpha = layerPaint.getAlpha();
    filter = layerPaint.getColorFilter();
    dirty = false;
    frame = frameNumber;
    imagesBelowFreed = false;
    result = Result::kDrawnAnew;
  }

  // Composited as a layer is, with its blend mode (the bounds have clipped
  // the image already, and its alpha is in it).
  canvas.save();
  canvas.resetMatrix();
  gfx::Paint composite;
  composite.setBlendMode(layerPaint.getBlendMode());
  canvas.drawImage(image, static_cast<float>(area.left), static_cast<float>(area.top), {}, &composite);
  canvas.restore();
  return result;
}

}  // namespace corvalynth::ui
