#include "ui/core/PaintCache.h"

#include <cmath>
#include <cstdint>

#include "gfx/Canvas.h"
#include "gfx/Surface.h"

namespace corvalynth::ui {

void PaintCache::release() {
  image.reset();
  dirty = true;
  listed = false;
}

bool PaintCache::paint(gfx::Canvas& canvas, float k, gfx::Size size, int margin,
                       const std::function<void(gfx::Canvas&)>& paintContent) {
  const gfx::Matrix total = canvas.getTotalMatrix();
  const gfx::Point offset{total.getTranslateX() - std::floor(total.getTranslateX()),
                          total.getTranslateY() - std::floor(total.getTranslateY())};
  if (k != scale || offset != fraction) dirty = true;

  const auto mp = static_cast<std::int32_t>(std::ceil(static_cast<float>(margin) * k));
  const gfx::ISize imageSize{static_cast<std::int32_t>(std::ceil(size.width * k)) + 2 * mp + 1,
                             static_cast<std::int32_t>(std::ceil(size.height * k)) + 2 * mp + 1};
  if (image && image->dimensions() != imageSize) {
    image.reset();
    dirty = true;
  }
  if (imageSize.width <= 0 || imageSize.height <= 0) return false;

  bool drawn = false;
  if (dirty || !image) {
    // Drawn into pixels of its own that the image then takes over: the cached
    // content is held once, not as a surface and a snapshot copy of it.
    gfx::Bitmap pixels;
    const auto surface = pixels.tryAllocPixels(imageSize.width, imageSize.height)
                             ? gfx::Surface::MakeRasterDirect(pixels)
                             : boost::shared_ptr<gfx::Surface>();
    if (!surface) return false;  // memory is short: this frame goes without the content
    gfx::Canvas& offscreen = *surface->getCanvas();
    offscreen.save();
    offscreen.scale(k, k);
    offscreen.translate((static_cast<float>(mp) + offset.x) / k, (static_cast<float>(mp) + offset.y) / k);
    paintContent(offscreen);
    offscreen.restore();
    surface->peekPixels();  // every drawing applied before the pixels change hands
    image = gfx::Image::MakeFromBitmap(std::move(pixels));
    drawn = true;
    dirty = false;
    scale = k;
    fraction = offset;
  }
  canvas.scale(1 / k, 1 / k);
  if (image) canvas.drawImage(image, -static_cast<float>(mp) - offset.x, -static_cast<float>(mp) - offset.y);
  return drawn;
}

}  // namespace corvalynth::ui
