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

// The largest frame width and the largest frame height over all monitors.
gfx::Size largestSize(const std::vector<Monitor>& monitors);

}  // namespace screen_geometry

// What the user may resize a window to, in points: at least the root's
// content size and at most its maximum size (the maximum wins a conflict).
gfx::Size clampWindowSize(gfx::Size proposed, gfx::Size contentSize, gfx::Size maxSize, float zoom);

// The strips a resize from oldSize to newSize uncovers (or covers), in UI
// units: the vertical strip between the two widths over the new height, and
// the horizontal strip between the two heights over the new width.
struct UncoveredStrips {
  gfx::Rect vertical;
  gfx::Rect horizontal;
};
UncoveredStrips uncoveredStrips(gfx::Size oldSize, gfx::Size newSize);

}  // namespace corvalynth::platform
