/*
 * Builds immutable images from PNG bytes or from bitmaps, and turns them back into PNG. Decoding
 * reads four 8-bit channels through libpng's simplified API and premultiplies each pixel into a
 * bitmap. Encoding reads each pixel's colour back out, not premultiplied. The canvas gets a cairo
 * surface over the same pixels, made on first use and destroyed with the image.
 */
#include "gfx/Image.h"

#include <cairo.h>
#include <png.h>

#include <vector>

namespace corvalynth::gfx {

Image::Image(Bitmap&& pixels) : pixels_(std::move(pixels)) {}

Image::~Image() = default;

void Image::SurfaceDeleter::operator()(_cairo_surface* surface) const {
  cairo_surface_destroy(surface);
}

boost::shared_ptr<Image> Image::MakeFromEncoded(std::string_view bytes) {
  if (bytes.empty()) return {};
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    // Each early return frees libpng's read state before giving up.
    png_image_free(&png);
    return {};
  }
  // Asking for RGBA makes libpng convert any colour type and bit depth to four 8-bit channels in
  // R, G, B, A order, the layout the copy loop below reads.
  png.format = PNG_FORMAT_RGBA;
  // The dimensions are capped to fit the bitmap's signed 32-bit sizes; a size the bitmap cannot
  // allocate gives a null result.
  const auto width = static_cast<std::int32_t>(std::min<png_uint_32>(png.width, 0x7FFFFFFF));
  const auto height = static_cast<std::int32_t>(std::min<png_uint_32>(png.height, 0x7FFFFFFF));
  Bitmap bitmap;
  if (!bitmap.tryAllocPixels(width, height)) {
    png_image_free(&png);
    return {};
  }
  std::vector<png_byte> rgba;
  try {
    // PNG_IMAGE_SIZE is width × height × 4 bytes here (a 100 × 50 image needs 20000), and catching
    // bad_alloc turns an oversized buffer into a null result instead of an exception.
    rgba.resize(PNG_IMAGE_SIZE(png));
  } catch (const std::bad_alloc&) {
    png_image_free(&png);
    return {};
  }
  // A row stride of 0 lets libpng use the packed stride of width × 4 bytes, which the indexing
  // below assumes.
  if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return {};
  }
  for (std::int32_t y = 0; y < height; ++y) {
    const png_byte* in = &rgba[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4];
    PMColor* out = bitmap.getAddr32(0, y);
    for (std::int32_t x = 0; x < width; ++x, in += 4) {
      // libpng gives R, G, B, A, while ColorSetARGB takes alpha first, so the channels are passed
      // in reordered.
      out[x] = PremultiplyColor(ColorSetARGB(in[3], in[0], in[1], in[2]));
    }
  }
  return MakeFromBitmap(std::move(bitmap));
}

boost::shared_ptr<Image> Image::MakeFromBitmap(Bitmap&& bitmap) {
  if (bitmap.drawsNothing()) return {};
  return boost::shared_ptr<Image>(new Image(std::move(bitmap)));
}

boost::shared_ptr<Image> Image::MakeRasterCopy(const Bitmap& bitmap) {
  Bitmap copy;
  // Copying width pixels per row through getAddr32, rather than one block, copies only pixel data
  // whatever each bitmap's row layout is.
  if (bitmap.drawsNothing() || !copy.tryAllocPixels(bitmap.width(), bitmap.height())) return {};
  for (std::int32_t y = 0; y < bitmap.height(); ++y) {
    std::copy_n(bitmap.getAddr32(0, y), bitmap.width(), copy.getAddr32(0, y));
  }
  return MakeFromBitmap(std::move(copy));
}

std::string Image::encodeToPng() const {
  const std::size_t width = static_cast<std::size_t>(this->width());
  // The RGBA rows are packed with no padding, width × 4 bytes each, to match the row stride of 0
  // passed to libpng.
  std::vector<png_byte> rgba(width * static_cast<std::size_t>(height()) * 4);
  for (std::int32_t y = 0; y < height(); ++y) {
    png_byte* out = &rgba[static_cast<std::size_t>(y) * width * 4];
    for (std::int32_t x = 0; x < this->width(); ++x, out += 4) {
      const Color c = getColor(x, y);
      out[0] = static_cast<png_byte>(ColorGetR(c));
      out[1] = static_cast<png_byte>(ColorGetG(c));
      out[2] = static_cast<png_byte>(ColorGetB(c));
      out[3] = static_cast<png_byte>(ColorGetA(c));
    }
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(this->width());
  png.height = static_cast<png_uint_32>(height());
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call, with a null buffer, only measures the encoded size; the second writes into a
  // string of that size, and the resize trims it to the bytes actually written.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, rgba.data(), 0, nullptr)) return {};
  std::string encoded(size, '\0');
  if (!png_image_write_to_memory(&png, encoded.data(), &size, 0, rgba.data(), 0, nullptr)) return {};
  encoded.resize(size);
  return encoded;
}

_cairo_surface* Image::cairoSurface() const {
  // The surface points into pixels_ and is cached. surface_ is declared after pixels_, so it is
  // destroyed first and never outlives the pixels it reads.
  if (!surface_) {
    // Cairo only reads through this surface: the image is never a drawing target.
    surface_.reset(cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(pixels_.getPixels()),
                                                       CAIRO_FORMAT_ARGB32, width(), height(),
                                                       static_cast<int>(pixels_.rowBytes())));
  }
  return surface_.get();
}

}  // namespace corvalynth::gfx
