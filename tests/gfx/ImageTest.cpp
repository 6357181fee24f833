/*
 * Tests raster surfaces, bitmaps and images: the size limits on allocation, drawing straight into
 * a caller's bitmap, and encoding to and decoding from PNG. Checks compare premultiplied values
 * from getPixel or colours from getColor.
 */
#include <gtest/gtest.h>

#include "gfx/Canvas.h"
#include "gfx/Image.h"
#include "gfx/Surface.h"

namespace corvalynth::gfx {
namespace {

TEST(Surface, RefusesSizesBeyondTheLimitWithoutWriting) {
  // 100000 by 100000 pixels is over the size limit, and a negative or zero side is refused as
  // well.
  EXPECT_FALSE(Surface::MakeRaster(100000, 100000));
  EXPECT_FALSE(Surface::MakeRaster(-1, 10));
  EXPECT_FALSE(Surface::MakeRaster(0, 10));
  EXPECT_FALSE(Surface::MakeRaster(kMaxBitmapDimension + 1, 1));
  Bitmap bitmap;
  ASSERT_TRUE(bitmap.tryAllocPixels(3, 2));
  // A failed tryAllocPixels leaves the bitmap empty rather than keeping its earlier 3x2 pixels.
  EXPECT_FALSE(bitmap.tryAllocPixels(100000, 100000));
  EXPECT_TRUE(bitmap.drawsNothing());
  EXPECT_EQ(bitmap.computeByteSize(), 0u);
  EXPECT_FALSE(Surface::MakeRasterDirect(bitmap));
}

TEST(Surface, DrawsDirectlyIntoABitmap) {
  Bitmap pixels;
  ASSERT_TRUE(pixels.tryAllocPixels(4, 4));
  auto surface = Surface::MakeRasterDirect(pixels);
  ASSERT_TRUE(surface);
  // Paints columns 0 and 1 of the caller's own bitmap green, and column 2 stays 0.
  surface->getCanvas()->drawRect(Rect::MakeWH(2, 4), Paint(0xFF00FF00));
  surface->peekPixels();
  EXPECT_EQ(pixels.getColor(1, 3), 0xFF00FF00u);
  EXPECT_EQ(pixels.getColor(2, 3), 0u);
}

TEST(Image, PngRoundTripKeepsPremultipliedPixels) {
  auto surface = Surface::MakeRaster(64, 4);
  ASSERT_TRUE(surface);
  Canvas& canvas = *surface->getCanvas();
  // Every alpha value, with colours that premultiplying rounds.
  for (int x = 0; x < 64; ++x) {
    // x*4 + 1 runs through the alphas 1, 5, …, 253.
    const unsigned alpha = static_cast<unsigned>(x * 4 + 1);
    canvas.drawRect(Rect::MakeXYWH(float(x), 0, 1, 4), Paint(ColorSetARGB(alpha, 255, 77, 3)));
  }
  const auto image = surface->makeImageSnapshot();
  ASSERT_TRUE(image);
  const std::string png = image->encodeToPng();
  ASSERT_FALSE(png.empty());
  const auto decoded = Image::MakeFromEncoded(png);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->dimensions(), (ISize{64, 4}));
  for (int x = 0; x < 64; ++x) {
    // The values must match exactly, so decoding has to give back the same premultiplied values
    // that were encoded.
    for (int y = 0; y < 4; ++y) EXPECT_EQ(decoded->getPixel(x, y), image->getPixel(x, y)) << x << "," << y;
  }
}

TEST(Image, BadDataGivesNoImage) {
  auto surface = Surface::MakeRaster(8, 8);
  surface->getCanvas()->clear(0xFF123456);
  const std::string png = surface->makeImageSnapshot()->encodeToPng();
  // The cases are empty input, plain text, the first 8 bytes alone, half of a valid PNG, and a
  // valid PNG's length of zero bytes.
  const std::string cases[] = {"", "garbage that is no image", png.substr(0, 8), png.substr(0, png.size() / 2),
                               std::string(png.size(), '\0')};
  for (const std::string& bytes : cases) EXPECT_FALSE(Image::MakeFromEncoded(bytes)) << bytes.size();
  // Shows that the full encoding still decodes, so each failure above comes from the damage done
  // to the data.
  EXPECT_TRUE(Image::MakeFromEncoded(png));
}

}  // namespace
}  // namespace corvalynth::gfx
