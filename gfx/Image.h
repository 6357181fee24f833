#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "gfx/Bitmap.h"

struct _cairo_surface;

namespace corvalynth::gfx {

// An immutable raster image of premultiplied pixels, shared by reference.
class Image {
 public:
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image();

  // Decodes PNG bytes. Empty, truncated or foreign data, or an image larger
  // than a bitmap may be, gives a null pointer (never a crash).
  static boost::shared_ptr<Image> MakeFromEncoded(std::string_view bytes);
  // Takes over the bitmap's pixels; null for an empty bitmap.
  static boost::shared_ptr<Image> MakeFromBitmap(Bitmap&& bitmap);
  // Copies the bitmap's pixels; null for an empty bitmap or when memory is short.
  static boost::shared_ptr<Image> MakeRasterCopy(const Bitmap& bitmap);

  std::int32_t width() const { return pixels_.width(); }
  std::int32_t height() const { return pixels_.height(); }
  ISize dimensions() const { return pixels_.dimensions(); }
  IRect bounds() const { return pixels_.bounds(); }
  // The premultiplied pixel, or 0 outside the image.
  PMColor getPixel(std::int32_t x, std::int32_t y) const { return pixels_.getPixel(x, y); }
  // The pixel's colour, not premultiplied.
  Color getColor(std::int32_t x, std::int32_t y) const { return pixels_.getColor(x, y); }
  const Bitmap& pixels() const { return pixels_; }

  // The image as PNG bytes (8-bit RGBA, not premultiplied); empty on failure.
  std::string encodeToPng() const;

 private:
  explicit Image(Bitmap&& pixels);
  friend class CairoCanvas;
  // The drawing back end's view of the pixels, made on first use.
  _cairo_surface* cairoSurface() const;

  struct SurfaceDeleter {
    void operator()(_cairo_surface* surface) const;
  };
  Bitmap pixels_;
  mutable std::unique_ptr<_cairo_surface, SurfaceDeleter> surface_;
};

}  // namespace corvalynth::gfx
