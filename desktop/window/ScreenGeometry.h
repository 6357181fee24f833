#pragma once

#include <optional>
#include <vector>

#include "gfx/Point.h"
#include "gfx/Rect.h"

namespace corvalynth::platform {

// One monitor in screen points (origin at the top-left corner of the
// desktop, y down): its whole frame, the part windows may use (without
// panels and docks), and its device pixels per point.
struct Monitor {
  gfx::Rect frame;
  gfx::Rect visible;
  float backingScale = 1;
};

// Placement rules over a list of monitors; the first one is the primary.
namespace screen_geometry {

// The first monitor whose frame holds the point; none when no frame does.
const Monitor* monitorContaining(const std::vector<Monitor>& monitors, gfx::Point point);

// The monitor a window lies on: the one holding its centre, else the one it
// overlaps most; none when it touches no monitor.
const Monitor* monitorOfWindow(const std::vector<Monitor>& monitors, const gfx::Rect& window);

// The window's new top-left corner when centred on `screen` (its frame); a
// window without a screen is centred on the point (0, 0).
gfx::Point centered(const gfx::Rect& window, const Monitor* screen);

// The smallest move that puts the window inside `area`, per axis; a window
// larger than the area aligns its far edge with the area's far edge.
gfx::Point keptInside(const gfx::Rect& window, const gfx::Rect& area);

// The same move, except that a window larger than the area aligns its
// top-left corner (where the title bar is) with the area's.
gfx::Point keptInsideTopLeftFirst(const gfx::Rect& window, const gfx::Rect& area);

// The largest frame width and the largest frame height over all monitors.
gfx::Size largestSize(const std::vector<Monitor>& monitors);

}  // namespace screen_geometry

// A view's size in points with what the user may resize it to.
struct ViewSizeLimits {
  gfx::Size size;
  gfx::Size minimum;
  gfx::Size maximum;
};

// A resizable view's limits fitted to a monitor's work area: the room is the
// area less the window's decorations (the frame around the view), at least a
// point each way; the minimum shrinks to the room, and the size is kept
// within minimum and maximum (the maximum wins a conflict) and then within
// the room, so that the whole window can lie inside the area.
ViewSizeLimits fittedToArea(ViewSizeLimits limits, const gfx::Rect& area, gfx::Size decorations);

// The strips a resize from oldSize to newSize uncovers (or covers), in UI
// units: the vertical strip between the two widths over the new height, and
// the horizontal strip between the two heights over the new width.
struct UncoveredStrips {
  gfx::Rect vertical;
  gfx::Rect horizontal;
};
UncoveredStrips uncoveredStrips(gfx::Size oldSize, gfx::Size newSize);

}  // namespace corvalynth::platform
