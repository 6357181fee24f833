// Draws one 1425 × 675 frame of 100 tile-like components from scratch, as
// the component painting does (flat shadow strip, rounded background, two
// text lines, an icon path), and prints the median frame time next to the
// same frame's bare fill (one Source fill of the surface). Runs on the
// calling thread only.
//
//   draw_benchmark [--frames <n>] [--png <file>]

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchmarkSupport.h"
#include "foundation/files/Resource.h"
#include "gfx/Canvas.h"
#include "gfx/Surface.h"
#include "ui/core/Graphics.h"

namespace corvalynth {
namespace {

using bench::Clock;
using bench::median;
using bench::seconds;

constexpr int kWidth = 1425;
constexpr int kHeight = 675;
constexpr int kColumns = 10;
constexpr int kRows = 10;

struct Scene {
  gfx::Font title{getTypeface(L"Sans", gfx::FontStyle::Bold()), 15};
  gfx::Font detail{getTypeface(L"Sans", gfx::FontStyle(300, 5, gfx::FontStyle::kUpright_Slant)), 12};
  gfx::Path icon;

  Scene() {
    // A download-arrow-like glyph of lines and curves, 16 × 16.
    icon.moveTo(8, 1).lineTo(8, 10).moveTo(4, 7).lineTo(8, 11).lineTo(12, 7);
    icon.moveTo(2, 12).cubicTo(2, 15, 3, 15, 5, 15).lineTo(11, 15).quadTo(14, 15, 14, 12);
  }
};

// One tile as the component painting draws it: clip to the paint margin,
// shadow, background, content, in the tile's own coordinates.
void drawTile(gfx::Canvas& canvas, const Scene& scene, int index, float x, float y, float w, float h) {
  constexpr float kShadow = 4;
  canvas.save();
  canvas.translate(x, y);
  canvas.save();
  canvas.clipRect(gfx::Rect::MakeLTRB(-kShadow, -kShadow, w + kShadow, h + kShadow), true);
  gfx::Paint shadow(0x20000000);
  shadow.setAntiAlias(true);
  // The L-shaped strip along the right and bottom edges under an opaque background.
  gfx::Path strip;
  strip.moveTo(kShadow + w, kShadow + h).lineTo(kShadow, kShadow + h).lineTo(kShadow, h - 1);
  strip.lineTo(w - 1, h - 1).lineTo(w - 1, kShadow).lineTo(kShadow + w, kShadow).close();
  canvas.drawPath(strip, shadow);
  gfx::Paint background(index % 3 == 0 ? 0xFF2F2E2D : 0xFF434240);
  background.setAntiAlias(true);
  canvas.drawRRect(gfx::RRect::MakeRectXY(gfx::Rect::MakeWH(w, h), 4, 4), background);

  gfx::Paint text(0xFFBDBDBD);
  text.setAntiAlias(true);
  const std::wstring name = L"Plug-in " + std::to_wstring(index + 1);
  canvas.drawSimpleText(name, 30, 22, scene.title, text);
  text.setColor(0xFF898786);
  canvas.drawSimpleText(std::wstring(L"Version 2.3.") + std::to_wstring(index % 7), 30, 40,
                        scene.detail, text);

  canvas.save();
  canvas.translate(8, 10);
  gfx::Paint icon(0xFF71AAFF);
  icon.setAntiAlias(true);
  icon.setStyle(gfx::Paint::kStroke_Style);
  icon.setStrokeWidth(1.5f);
  canvas.drawPath(scene.icon, icon);
  canvas.restore();
  canvas.restore();
  canvas.restore();
}

void drawFrame(gfx::Canvas& canvas, const Scene& scene) {
  canvas.drawColor(0xFF1C2026, gfx::BlendMode::kSrc);
  const float cellWidth = float(kWidth) / kColumns;
  const float cellHeight = float(kHeight) / kRows;
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      drawTile(canvas, scene, row * kColumns + column, column * cellWidth + 6, row * cellHeight + 6, cellWidth - 16,
               cellHeight - 16);
    }
  }
}

int run(int argc, char** argv) {
  int frames = 200;
  std::string png;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--png") == 0) png = argv[i + 1];
  }
  detail::setResourceFolder(CORVALYNTH_RESOURCES_DIR);
  const Scene scene;
  const auto surface = gfx::Surface::MakeRaster(kWidth, kHeight);
  if (!surface) {
    std::fprintf(stderr, "The surface could not be allocated.\n");
    return 1;
  }
  gfx::Canvas& canvas = *surface->getCanvas();
  drawFrame(canvas, scene);  // warm up the glyph caches
  std::vector<double> frameTimes, fillTimes;
  for (int i = 0; i < frames; ++i) {
    Clock::time_point start = Clock::now();
    drawFrame(canvas, scene);
    surface->peekPixels();
    frameTimes.push_back(seconds(Clock::now() - start));
    start = Clock::now();
    canvas.drawColor(0xFF1C2026, gfx::BlendMode::kSrc);
    surface->peekPixels();
    fillTimes.push_back(seconds(Clock::now() - start));
  }
  std::printf("frame %dx%d, 100 tiles: median %.3f ms over %d frames\n", kWidth, kHeight,
              median(frameTimes) * 1000, frames);
  std::printf("bare fill (one Source fill):  median %.3f ms\n", median(fillTimes) * 1000);
  if (!png.empty()) {
    drawFrame(canvas, scene);
    std::ofstream(png, std::ios::binary) << surface->makeImageSnapshot()->encodeToPng();
    std::printf("frame written to %s\n", png.c_str());
  }
  return 0;
}

}  // namespace
}  // namespace corvalynth

int main(int argc, char** argv) {
  return corvalynth::run(argc, argv);
}
