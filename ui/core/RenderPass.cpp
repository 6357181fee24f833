/*
 * Paints a component tree recursively. It skips components that are not Visible and those whose
 * placed paint bounds, mapped to device pixels, miss the dirty region. renderTree clips to the
 * dirty region and scales UI units to device pixels before descending. Each save a component makes
 * is matched by a restore in reverse order.
 */
#include "ui/core/RenderPass.h"

#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

void renderComponent(gfx::Canvas& canvas, UIComponent& component, const gfx::Region& dirty, float pixelScale) {
  if (component.visibility != Visible) return;
  const gfx::Rect bounds = component.getPaintBounds();
  const gfx::Rect placed = bounds.makeOffset(component.position.x, component.position.y);
  if (!dirty.intersects(canvas.getTotalMatrix().mapRect(placed).roundOut())) return;

  canvas.save();
  canvas.translate(component.position.x, component.position.y);
  if (!component.transform.isIdentity()) canvas.concat(component.transform);
  if (component.hasLayerPaint()) {
    canvas.saveLayer(component.transform.isIdentity() ? &bounds : nullptr, &component.getLayerPaint());
  }

  const auto m = static_cast<float>(component.getPaintMargin());
  const gfx::Size size = component.getSize();
  canvas.save();
  // A component's own painting is clipped to its size grown by the paint margin on every side.
  // Size 100×20 with margin 2 gives the rectangle -2,-2 to 102,22.
  canvas.clipRect(gfx::Rect::MakeLTRB(-m, -m, size.width + m, size.height + m), true);
  component.paintCached(canvas, pixelScale);
  canvas.restore();

  if (component.clipChildren) {
    canvas.save();
    canvas.clipRect(gfx::Rect::MakeSize(size), true);
  }
  // `const auto` holds a copy, so the loop runs over the child list as it was when this
  // component's children began painting.
  const auto children = component.getChildren();
  for (const auto& child : children) renderComponent(canvas, *child, dirty, pixelScale);
  if (component.clipChildren) canvas.restore();

  // The layer closes after the children, so they are composited through the layer paint together
  // with the component.
  if (component.hasLayerPaint()) canvas.restore();
  canvas.restore();
}

void renderTree(gfx::Canvas& canvas, UIComponent& root, const gfx::Region& dirty, float pixelScale) {
  if (dirty.isEmpty()) return;
  canvas.save();
  canvas.clipRegion(dirty);
  canvas.scale(pixelScale, pixelScale);
  renderComponent(canvas, root, dirty, pixelScale);
  canvas.restore();
}

}  // namespace corvalynth::ui
