/*
 * Allocates and addresses a zero-filled raster of premultiplied 32-bit pixels whose row length is
 * Cairo's ARGB32 stride. tryAllocPixels empties the bitmap first and sets the new buffer and
 * dimensions only once the size check and the allocation have both succeeded. getAddr32 finds
 * pixel (x, y) at byte y × rowBytes plus 4x, and getPixel wraps it with a range check.
 */
#include "gfx/Bitmap.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace corvalynth::gfx {

bool Bitmap::isValidSize(std::int32_t width, std::int32_t height) {
  return width >= 0 && height >= 0 && width <= kMaxBitmapDimension && height <= kMaxBitmapDimension;
}

std::size_t Bitmap::minRowBytes(std::int32_t width) {
  // Cairo pads the stride to its own alignment, so 3 pixels give 12 bytes; for a width it cannot
  // take it returns a negative value, which becomes 0 here.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  return stride < 0 ? 0 : static_cast<std::size_t>(stride);
}

bool Bitmap::tryAllocPixels(std::int32_t width, std::int32_t height) {
  reset();
  if (!isValidSize(width, height)) return false;
  const std::size_t rowBytes = minRowBytes(width);
  // At most 32767 × 4 × 32767 bytes: no overflow of a 64-bit size.
  const std::size_t byteSize = rowBytes * static_cast<std::size_t>(height);
  // At least one byte is asked for, so a zero-sized bitmap still holds a non-null buffer.
  std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[std::max<std::size_t>(byteSize, 1)]);
  if (!pixels) return false;
  std::memset(pixels.get(), 0, byteSize);
  pixels_ = std::move(pixels);
  width_ = width;
  height_ = height;
  rowBytes_ = rowBytes;
  return true;
}

void Bitmap::reset() {
  pixels_.reset();
  width_ = height_ = 0;
  rowBytes_ = 0;
}

// Expects x and y inside the bitmap; no range check is made here, and getPixel is the checked
// path.
PMColor* Bitmap::getAddr32(std::int32_t x, std::int32_t y) {
  return reinterpret_cast<PMColor*>(pixels_.get() + rowBytes_ * static_cast<std::size_t>(y)) + x;
}

const PMColor* Bitmap::getAddr32(std::int32_t x, std::int32_t y) const {
  return reinterpret_cast<const PMColor*>(pixels_.get() + rowBytes_ * static_cast<std::size_t>(y)) + x;
}

PMColor Bitmap::getPixel(std::int32_t x, std::int32_t y) const {
  if (!pixels_ || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return *getAddr32(x, y);
}

void Bitmap::eraseColor(Color color) {
  const PMColor pixel = PremultiplyColor(color);
  for (std::int32_t y = 0; y < height_; ++y) std::fill_n(getAddr32(0, y), width_, pixel);
}

}  // namespace corvalynth::gfx
