/*
 * Ties a bitmap's pixels to a cairo ARGB32 image surface and a CairoCanvas that draws on them.
 * MakeRaster allocates pixels into ownPixels_, while MakeRasterDirect borrows the caller's bitmap.
 * Both go through attach() and return null if it fails. Reading pixels goes through peekPixels(),
 * which flushes the canvas first.
 */
#include "gfx/Surface.h"

#include <cairo.h>

#include "gfx/CairoCanvas.h"

namespace corvalynth::gfx {

Surface::Surface() = default;

Surface::~Surface() = default;

void Surface::SurfaceDeleter::operator()(_cairo_surface* surface) const {
  cairo_surface_destroy(surface);
}

bool Surface::attach(Bitmap* pixels) {
  pixels_ = pixels;
  // Cairo writes straight into the bitmap's memory, using the bitmap's rowBytes as its stride.
  target_.reset(cairo_image_surface_create_for_data(pixels->getPixels(), CAIRO_FORMAT_ARGB32, pixels->width(),
                                                    pixels->height(), static_cast<int>(pixels->rowBytes())));
  // On failure canvas_ stays unset, and both factories drop the surface.
  if (cairo_surface_status(target_.get()) != CAIRO_STATUS_SUCCESS) return false;
  canvas_ = std::make_unique<CairoCanvas>(target_.get(), pixels->dimensions());
  return true;
}

boost::shared_ptr<Surface> Surface::MakeRaster(ISize size) {
  if (size.isEmpty()) return {};
  boost::shared_ptr<Surface> surface(new Surface());
  if (!surface->ownPixels_.tryAllocPixels(size.width, size.height)) return {};
  if (!surface->attach(&surface->ownPixels_)) return {};
  return surface;
}

boost::shared_ptr<Surface> Surface::MakeRasterDirect(Bitmap& pixels) {
  if (pixels.drawsNothing()) return {};
  boost::shared_ptr<Surface> surface(new Surface());
  if (!surface->attach(&pixels)) return {};
  return surface;
}

Canvas* Surface::getCanvas() {
  return canvas_.get();
}

const Bitmap& Surface::peekPixels() {
  // Pending cairo drawing must reach the pixels before they are read.
  canvas_->flush();
  return *pixels_;
}

boost::shared_ptr<Image> Surface::makeImageSnapshot() {
  // The image is taken after the flush, so it holds every drawing so far.
  return Image::MakeRasterCopy(peekPixels());
}

}  // namespace corvalynth::gfx
