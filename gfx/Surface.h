#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>

#include "gfx/Bitmap.h"
#include "gfx/Image.h"

struct _cairo_surface;

namespace corvalynth::gfx {

class Canvas;
class CairoCanvas;

// A raster drawing target: pixels (its own, or a bitmap's that it draws
// into) and the canvas that draws on them.
class Surface {
 public:
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  ~Surface();

  // A surface of its own transparent pixels; null for an empty size, a size
  // beyond the limit of a bitmap, or when memory is short. Nothing is written.
  static boost::shared_ptr<Surface> MakeRaster(ISize size);
  static boost::shared_ptr<Surface> MakeRaster(std::int32_t width, std::int32_t height) {
    return MakeRaster(ISize{width, height});
  }
  // Draws straight into the bitmap's pixels, which must outlive the surface;
  // null for an empty bitmap.
  static boost::shared_ptr<Surface> MakeRasterDirect(Bitmap& pixels);

  std::int32_t width() const { return pixels_->width(); }
  std::int32_t height() const { return pixels_->height(); }
  ISize dimensions() const { return pixels_->dimensions(); }

  Canvas* getCanvas();
  // A copy of the current pixels; null when memory is short.
  boost::shared_ptr<Image> makeImageSnapshot();
  // The pixels with every drawing so far applied.
  const Bitmap& peekPixels();
  PMColor getPixel(std::int32_t x, std::int32_t y) { return peekPixels().getPixel(x, y); }
  Color getColor(std::int32_t x, std::int32_t y) { return peekPixels().getColor(x, y); }

 private:
  Surface();
  bool attach(Bitmap* pixels);

  struct SurfaceDeleter {
    void operator()(_cairo_surface* surface) const;
  };
  Bitmap ownPixels_;
  Bitmap* pixels_ = nullptr;
  std::unique_ptr<_cairo_surface, SurfaceDeleter> target_;
  std::unique_ptr<CairoCanvas> canvas_;
};

}  // namespace corvalynth::gfx
