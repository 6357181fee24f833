#pragma once

#include "gfx/Canvas.h"
#include "gfx/Region.h"

namespace corvalynth::ui {

class UIComponent;

// Paints a component and its subtree in UI units on a canvas set up for its
// parent: only visible components whose paint bounds meet the dirty region
// (device pixels) are entered; each gets its translation, transform, layer,
// clipped own painting, optional child clip and children, in that order.
void renderComponent(gfx::Canvas& canvas, UIComponent& component, const gfx::Region& dirty, float pixelScale);

// The whole tree of a root on a device canvas: clips to the dirty region,
// scales to device pixels and renders the root.
void renderTree(gfx::Canvas& canvas, UIComponent& root, const gfx::Region& dirty, float pixelScale);

}  // namespace corvalynth::ui
