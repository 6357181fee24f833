#include "gfx/Canvas.h"
#include "ui/core/Traverser.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

void UI::render(gfx::Canvas* canvas, const gfx::Region& region) {
  if (region.isEmpty()) return;
  const int saveCount = canvas->save();
  const float scale = getPixelScale();
  // The clip in UI units keeps the region's shape, not only its bounds.
  constexpr std::int32_t kLimit = 100000;
  gfx::Region clip = region.scaledDown(scale, gfx::IRect{-kLimit, -kLimit, kLimit, kLimit});
  canvas->clipRegion(region);
  canvas->clear(gfx::kColorTransparent);
  canvas->scale(scale, scale);
  Render painter(canvas, std::move(clip), scale);
  traverse(root, painter, false, 0, 0);
  canvas->restoreToCount(saveCount);
}

}  // namespace corvalynth::ui
