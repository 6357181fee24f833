#include <array>
#include <vector>

#include "gfx/Canvas.h"
#include "ui/core/LayerCache.h"
#include "ui/core/Traverser.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"
#include "foundation/loop/MainThread.h"

namespace corvalynth::ui {

namespace {

// The root paints an opaque background over every pixel of the canvas, so
// that what was there before needs no clearing.
bool coversCanvas(const UIComponent& root, float scale, gfx::ISize canvas) {
  const gfx::Size size = root.getSize();
  const auto& radii = root.cornerRadii;
  const bool plain = gfx::ColorGetA(root.backgroundColor) == 255 && radii == std::array<float, 4>{} &&
                     root.isVisible() && !root.hasLayerPaint() && root.getTransform().isIdentity() &&
                     root.getPosition() == gfx::Point{0, 0};
  return plain && size.width * scale >= static_cast<float>(canvas.width) &&
         size.height * scale >= static_cast<float>(canvas.height);
}

}  // namespace

void UI::render(gfx::Canvas* canvas, const gfx::Region& dirty) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  // Only what lies on the canvas: a moved list's dirty area reaches far
  // beyond the window, and what lies there needs no painting.
  gfx::Region region = dirty;
  region.op(gfx::IRect::MakeSize(canvas->getBaseLayerSize()), gfx::Region::Op::kIntersect);
  if (region.isEmpty()) return;
  ++framesRendered;
  const int saveCount = canvas->save();
  const float scale = getPixelScale();
  // The clip in UI units keeps the region's shape, not only its bounds.
  constexpr std::int32_t kLimit = 100000;
  gfx::Region clip = region.scaledDown(scale, gfx::IRect{-kLimit, -kLimit, kLimit, kLimit});
  canvas->clipRegion(region);
  if (!coversCanvas(*root, scale, canvas->getBaseLayerSize())) canvas->clear(gfx::kColorTransparent);
  canvas->scale(scale, scale);
  Render painter(canvas, std::move(clip), scale);
  traverse(root, painter, false, 0, 0);
  canvas->restoreToCount(saveCount);
  if (cacheHoldersAdded) releaseFarCaches();
}

void UI::noteCachedImage(UIComponent& component) {
  cacheHolders.push_back(boost::weak_from_raw(&component));
  cacheHoldersAdded = true;
}

void UI::releaseFarCaches() {
  cacheHoldersAdded = false;
  // Kept: images of components within one window's width and height of it,
  // and layer images of components in it.
  const gfx::Size shown = root->getSize();
  const gfx::Rect inWindow = gfx::Rect::MakeWH(shown.width, shown.height);
  const gfx::Rect near = inWindow.makeOutset(shown.width, shown.height);
  std::erase_if(cacheHolders, [&](const boost::weak_ptr<UIComponent>& holder) {
    const auto component = holder.lock();
    if (!component) return true;
    const bool here = component->getUI().get() == this;
    const gfx::Rect bounds = here ? component->getWindowBounds() : gfx::Rect();
    const bool keepImage = here && component->hasCachedImage() && near.intersects(bounds);
    if (!keepImage) component->releaseCachedImage();
    const bool keepLayer = here && component->hasCachedLayer() && component->hasLayerPaint() && inWindow.intersects(bounds);
    if (!keepLayer) {
      component->releaseCachedLayer();
    } else if (!component->layerCache->areImagesBelowFreed() &&
               component->layerCache->drawnInFrame() != framesRendered) {
      component->releaseCachedImagesBelow();  // the layer image holds them
      component->layerCache->setImagesBelowFreed();
    }
    return !keepImage && !keepLayer;
  });
}

}  // namespace corvalynth::ui
