#include "ui/core/Graphics.h"

namespace corvalynth {

namespace {
bool graphicsInitialised = false;
}

void initGraphics() {
  if (graphicsInitialised) return;
  graphicsInitialised = true;
}

bool isGraphicsInitialised() {
  return graphicsInitialised;
}

SharedObjectCache<gfx::Typeface>& typefaceCache() {
  static SharedObjectCache<gfx::Typeface> cache;
  return cache;
}

SharedObjectCache<gfx::Image>& imageCache() {
  static SharedObjectCache<gfx::Image> cache;
  return cache;
}

void releaseFontCaches() {
  typefaceCache().clear();
  imageCache().clear();
}

}  // namespace corvalynth
