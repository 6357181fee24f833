// Painting of UIComponent: invalidation, decoration, the cached image, paint
// bounds and the text paint and font taken from the styles.
#include <cmath>

#include "gfx/Canvas.h"
#include "gfx/ColorFilter.h"
#include "gfx/Path.h"
#include "gfx/RRect.h"
#include "gfx/Surface.h"
#include "ui/core/Graphics.h"
#include "ui/core/LayerCache.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

namespace {

constexpr gfx::Color kShadowColor = 0x20000000;

bool hasRoundedCorners(const std::array<float, 4>& radii) {
  // Any single non-zero radius switches the whole box to rounded drawing.
  return radii[0] != 0 || radii[1] != 0 || radii[2] != 0 || radii[3] != 0;
}

gfx::RRect roundedRect(const gfx::Rect& rect, const std::array<float, 4>& radii) {
  gfx::RRect r;
  // Each corner gets equal x and y radii, so corners are circular.
  r.setRectRadii(rect, {gfx::Vector{radii[0], radii[0]}, gfx::Vector{radii[1], radii[1]},
                        gfx::Vector{radii[2], radii[2]}, gfx::Vector{radii[3], radii[3]}});
  return r;
}

void drawBox(gfx::Canvas& canvas, const gfx::Rect& rect, const std::array<float, 4>& radii, const gfx::Paint& paint) {
  if (hasRoundedCorners(radii)) {
    canvas.drawRRect(roundedRect(rect, radii), paint);
  } else {
    canvas.drawRect(rect, paint);
  }
}

gfx::Paint antiAliased(gfx::Color color) {
  gfx::Paint paint(color);
  paint.setAntiAlias(true);
  return paint;
}

}  // namespace

void UIComponent::markLayersAboveDirty() {
  // Every live ancestor's layer image contains this component, so each one that keeps a layer is
  // marked stale.
  for (UIComponent* node = liveParent(); node; node = node->liveParent()) {
    if (node->layerCache) node->layerCache->markDirty();
  }
}

void UIComponent::invalidate(bool force) {
  // A component out of view may change inside a kept layer too.
  const WindowPlace place = findWindowPlace(true);
  // Unless forced, only a visible component whose ancestors are all visible invalidates.
  if (!force && !(visibility == Visible && place.ancestorsVisible)) return;
  const auto current = getUI();
  if (!current) return;
  const auto m = static_cast<float>(getPaintMargin());
  // The area is enlarged by the paint margin so that the shadow and overflow outside the bounds
  // are repainted too.
  current->invalidate(place.bounds(size).makeOutset(m, m));
}

void UIComponent::repaint() {
  // Both the component's own image and its layer image are marked stale first, so the next paint
  // redraws instead of reusing them.
  paintCache.markDirty();
  if (layerCache) layerCache->markDirty();
  invalidate(false);
}

void UIComponent::setCornerRadius(float radius) {
  for (float& r : cornerRadii) {
    r = radius;
    // Each of the four corners is marked under its own address, so a watcher keyed on one corner
    // fires.
    markChanged(&r);
  }
  paintCache.markDirty();
  if (layerCache) layerCache->markDirty();
  invalidate(false);
}

void UIComponent::setCached(bool on) { paintCache.setOn(on); }

void UIComponent::setOverflowMargin(int margin) {
  if (margin != overflowMargin) {
    // Called while the old margin is still stored, so the area it covered is invalidated before it
    // changes.
    paintMarginChanging();
    overflowMargin = margin;
  }
  paintCache.markDirty();
  if (layerCache) layerCache->markDirty();
  invalidate(false);
}

void UIComponent::paintMarginChanging() {
  // What the old margin covered is repainted too, and the ancestors' paint
  // bounds take in the new one, so that neither culling nor a neighbour's
  // repaint loses what the component paints outside its bounds.
  invalidate(false);
  markPaintBoundsDirty();
}

void UIComponent::invalidatePaintArea(bool force) {
  // Ancestor layers are marked stale even when this component is not showing, so a hidden change
  // does not survive in a kept layer image.
  markLayersAboveDirty();
  if (!force && !isShowing()) return;
  // Uses the subtree's paint bounds in window space, unlike invalidate, which covers only this
  // component plus its margin.
  if (const auto current = getUI()) current->invalidate(getWindowPaintBounds());
}

// The layer composites the whole subtree: everything in the paint bounds
// changes with it, children that reach beyond the component included.
void UIComponent::setLayerPaint(const gfx::Paint& paint) {
  layerPaint = paint;
  layerPaintSet = true;
  invalidatePaintArea(false);
}

void UIComponent::clearLayerPaint() {
  layerPaintSet = false;
  layerPaint = gfx::Paint();
  invalidatePaintArea(false);
}

void UIComponent::applyDisabledLook(bool disabled) {
  if (!disabled) {
    clearLayerPaint();
    return;
  }
  gfx::Paint paint;
  paint.setColorFilter(gfx::ColorFilter::MakeMatrix(getStyles().valueOf<styles::DisabledColorMatrix>()));
  setLayerPaint(paint);
}

void UIComponent::setTransform(const gfx::Matrix& matrix) {
  // The old area is invalidated before the transform changes, and the new one after the bounds are
  // marked for recomputation.
  invalidatePaintArea(false);  // where the subtree was
  transform = matrix;
  markPaintBoundsDirty();
  invalidatePaintArea(false);
}

void UIComponent::setClipChildren(bool clip) {
  clipChildren = clip;
}

int UIComponent::getPaintMargin() const {
  // For example, shadowSize 2.3 and overflowMargin 4 give ceil(2.3) + 4 = 7.
  return static_cast<int>(std::ceil(shadowSize)) + overflowMargin;
}

void UIComponent::markPaintBoundsDirty() {
  paintBoundsDirty = true;
  // Marks every ancestor too, because each one's paint bounds include those of its children.
  for (UIComponent* node = liveParent(); node; node = node->liveParent()) node->paintBoundsDirty = true;
}

gfx::Rect UIComponent::getPaintBounds() {
  // Bounds are cached until markPaintBoundsDirty is called on this component or on a descendant.
  if (!paintBoundsDirty) return paintBounds;
  const auto m = static_cast<float>(getPaintMargin());
  gfx::Rect bounds = gfx::Rect::MakeSize(size).makeOutset(m, m);
  for (const auto& child : children) {
    // Child bounds are in the child's coordinates, so each is shifted by the child's position into
    // this component's space.
    bounds.join(child->getPaintBounds().makeOffset(child->position.x, child->position.y));
  }
  // The transform is applied last. mapRect gives the bounding box of the mapped rectangle.
  if (!transform.isIdentity()) bounds = transform.mapRect(bounds);
  paintBounds = bounds;
  paintBoundsDirty = false;
  return paintBounds;
}

void UIComponent::draw(gfx::Canvas& canvas) {
  drawing.emit(*this, canvas);
}

void UIComponent::paint(gfx::Canvas& canvas) {
  const float w = size.width;
  const float h = size.height;
  // Paint order is shadow, then background, then content from the drawing handlers, then the
  // border on top.
  if (shadowSize > 0) paintDecorationShadow(canvas);
  // A colour with zero alpha is skipped entirely.
  if (gfx::ColorGetA(backgroundColor) != 0) {
    drawBox(canvas, gfx::Rect::MakeWH(w, h), cornerRadii, antiAliased(backgroundColor));
  }
  draw(canvas);
  if (gfx::ColorGetA(borderColor) != 0 && borderWidth > 0) {
    gfx::Paint stroke = antiAliased(borderColor);
    stroke.setStyle(gfx::Paint::kStroke_Style);
    stroke.setStrokeWidth(borderWidth);
    // Insetting by half a unit keeps a centred stroke inside the box. For example, w = 100 gives
    // edges at 0.5 and 99.5.
    drawBox(canvas, gfx::Rect::MakeLTRB(0.5f, 0.5f, w - 0.5f, h - 0.5f), cornerRadii, stroke);
  }
}

void UIComponent::paintDecorationShadow(gfx::Canvas& canvas) {
  const float s = shadowSize;
  const float w = size.width;
  const float h = size.height;
  const gfx::Paint shadow = antiAliased(kShadowColor);
  // The shadow is the box shifted down and right by the shadow size.
  const gfx::Rect offsetBox = gfx::Rect::MakeLTRB(s, s, s + w, s + h);
  if (hasRoundedCorners(cornerRadii)) {
    canvas.drawRRect(roundedRect(offsetBox, cornerRadii), shadow);
  } else if (gfx::ColorGetA(backgroundColor) == 255) {
    // Only the strip the opaque background leaves uncovered, overlapping it by one unit.
    gfx::Path strip;
    // For s = 4, w = 100, h = 50, the path runs (104,54), (4,54), (4,49), (99,49), (99,4),
    // (104,4). That is an L of the bottom strip and the right strip.
    strip.moveTo(s + w, s + h);
    strip.lineTo(s, s + h);
    strip.lineTo(s, h - 1);
    strip.lineTo(w - 1, h - 1);
    strip.lineTo(w - 1, s);
    strip.lineTo(s + w, s);
    strip.close();
    canvas.drawPath(strip, shadow);
  } else {
    canvas.drawRect(offsetBox, shadow);
  }
}

void UIComponent::paintCached(gfx::Canvas& canvas, float pixelScale) {
  // With caching off, the component paints straight to the canvas on every frame.
  if (!paintCache.isOn()) {
    paint(canvas);
    return;
  }
  paintThroughCache(canvas, pixelScale);
}

void UIComponent::paintThroughCache(gfx::Canvas& canvas, float k) {
  const bool drawn =
      paintCache.paint(canvas, k, size, getPaintMargin(), [this](gfx::Canvas& offscreen) { paint(offscreen); });
  // The UI is told about the image only once. The listed flag stops repeated noting on later
  // draws.
  if (drawn && !paintCache.isListed()) {
    if (const auto current = getUI()) {
      current->noteCachedImage(*this);
      paintCache.setListed();
    }
  }
}

void UIComponent::setLayerCached(bool on) {
  // Turning caching on keeps an existing cache and its image. Turning it off destroys both.
  if (on && !layerCache) layerCache = std::make_unique<LayerCache>();
  if (!on) layerCache.reset();
}

bool UIComponent::hasCachedLayer() const {
  return layerCache && layerCache->hasImage();
}

void UIComponent::releaseCachedLayer() {
  if (layerCache) layerCache->release();
}

void UIComponent::releaseCachedImagesBelow() {
  // Recurses through the whole subtree, so every descendant's own image is released.
  for (const auto& child : children) {
    child->releaseCachedImage();
    child->releaseCachedImagesBelow();
  }
}

bool UIComponent::paintLayerThroughCache(gfx::Canvas& canvas, const std::function<void(gfx::Canvas&)>& drawContent) {
  // Returning false tells the caller to paint the subtree normally.
  if (!layerCache || !layerPaintSet) return false;
  const auto current = getUI();
  // Without a UI, frame number 0 is used.
  const std::uint64_t frameNumber = current ? current->getFramesRendered() : 0;
  const std::uint64_t previous = layerCache->drawnInFrame();
  const LayerCache::Result result = layerCache->paint(canvas, getVisualBounds(), layerPaint, frameNumber, drawContent);
  if (result == LayerCache::Result::kNotDrawn) return false;
  // Any result other than not drawn or drawn anew means the stored layer image was reused.
  if (result != LayerCache::Result::kDrawnAnew) return true;
  // The images below now lie in the layer image. Unless it changes in frame
  // after frame (animating), where they serve the next one, they are freed.
  if (previous + 1 != frameNumber) {
    releaseCachedImagesBelow();
    layerCache->setImagesBelowFreed();
  }
  if (current && !layerCache->isListed()) {
    current->noteCachedImage(*this);
    layerCache->setListed();
  }
  return true;
}

// --- text paint and font ---

void UIComponent::rebuildTextCaches() {
  // Both caches are rebuilt only when propertiesChanged has marked a text style as changed.
  if (textPaintDirty) {
    textPaintCache = antiAliased(getStyles().valueOf<styles::TextColor>());
    textPaintDirty = false;
  }
  if (fontDirty) {
    int weight = gfx::FontStyle::kNormal_Weight;
    if (const auto* w = getStyles().find<styles::TextWeight>()) {
      // A stored weight of 0 maps to light and 2 to bold. Any other value, or no weight at all,
      // gives normal.
      weight = w->get() == 0 ? gfx::FontStyle::kLight_Weight
                             : w->get() == 2 ? gfx::FontStyle::kBold_Weight : gfx::FontStyle::kNormal_Weight;
    }
    const gfx::FontStyle style(weight, gfx::FontStyle::kNormal_Width,
                               getStyles().valueOf<styles::TextItalic>() ? gfx::FontStyle::kItalic_Slant
                                                                    : gfx::FontStyle::kUpright_Slant);
    fontCache = gfx::Font(getTypeface(getStyles().valueOf<styles::TextTypeFace>(), style),
                          getStyles().valueOf<styles::TextSize>());
    fontCache.setSubpixel(true);
    fontCache.setHinting(gfx::FontHinting::kNormal);
    fontDirty = false;
  }
}

gfx::Paint UIComponent::getTextPaint() {
  rebuildTextCaches();
  return textPaintCache;
}

gfx::Font UIComponent::getFont() {
  rebuildTextCaches();
  return fontCache;
}

float UIComponent::measureText(const gfx::Font& font, const char32_t* text, std::size_t length,
                               gfx::Rect* bounds) const {
  // Builds a wide string from the code units and delegates to the wstring overload.
  return measureText(font, std::wstring(text, text + length), bounds);
}

float UIComponent::measureText(const gfx::Font& font, const std::wstring& text, gfx::Rect* bounds) const {
  // Measured at device resolution, given back in UI units.
  const float scale = getPixelScale();
  gfx::Font scaled = font;
  scaled.setSize(font.getSize() * scale);
  // For example, at scale 2 a 12-unit font is measured at 24. A device width of 80 comes back as
  // 40.
  const float width = scaled.measureText(std::wstring_view(text), bounds) / scale;
  // The bounds are also measured in device units, so each edge is divided back by the scale.
  if (bounds) *bounds = {bounds->left / scale, bounds->top / scale, bounds->right / scale, bounds->bottom / scale};
  return width;
}

}  // namespace corvalynth::ui
