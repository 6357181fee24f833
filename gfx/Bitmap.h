#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "gfx/Color.h"
#include "gfx/Point.h"
#include "gfx/Rect.h"

namespace corvalynth::gfx {

// The largest width or height of a bitmap, surface or image.
inline constexpr std::int32_t kMaxBitmapDimension = 32767;

// Memory for a raster of premultiplied 32-bit pixels (PMColor in native byte
// order), rows kept apart by rowBytes. Allocations are checked: a size that is
// negative, too large or not available in memory is refused, never truncated.
class Bitmap {
 public:
  Bitmap() = default;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  Bitmap(Bitmap&&) noexcept = default;
  Bitmap& operator=(Bitmap&&) noexcept = default;

  // Whether a raster of that size may be allocated at all.
  static bool isValidSize(std::int32_t width, std::int32_t height);
  // The row length in bytes the drawing back end wants for that width.
  static std::size_t minRowBytes(std::int32_t width);

  // Allocates width × height transparent pixels, dropping the old ones; on
  // refusal the bitmap is empty and false comes back.
  bool tryAllocPixels(std::int32_t width, std::int32_t height);
  void reset();

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  ISize dimensions() const { return {width_, height_}; }
  IRect bounds() const { return IRect::MakeWH(width_, height_); }
  std::size_t rowBytes() const { return rowBytes_; }
  std::size_t computeByteSize() const { return rowBytes_ * static_cast<std::size_t>(height_); }
  bool drawsNothing() const { return !pixels_ || width_ == 0 || height_ == 0; }

  std::uint8_t* getPixels() { return pixels_.get(); }
  const std::uint8_t* getPixels() const { return pixels_.get(); }
  PMColor* getAddr32(std::int32_t x, std::int32_t y);
  const PMColor* getAddr32(std::int32_t x, std::int32_t y) const;

  // The premultiplied pixel, or 0 outside the bitmap.
  PMColor getPixel(std::int32_t x, std::int32_t y) const;
  // The pixel's colour, not premultiplied, or 0 outside the bitmap.
  Color getColor(std::int32_t x, std::int32_t y) const { return UnpremultiplyColor(getPixel(x, y)); }
  void eraseColor(Color color);

 private:
  std::unique_ptr<std::uint8_t[]> pixels_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::size_t rowBytes_ = 0;
};

}  // namespace corvalynth::gfx
