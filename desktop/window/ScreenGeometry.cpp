/*
 * Placement arithmetic over monitors in screen points: finding a monitor by point or by largest
 * overlap, centring and clamping a window's top-left, the largest size, fitting resize limits to a
 * work area, and the strips a resize exposes. Returned monitor pointers point into the caller's
 * vector.
 */
#include "desktop/window/ScreenGeometry.h"

#include <algorithm>

namespace corvalynth::platform {

namespace screen_geometry {

const Monitor* monitorContaining(const std::vector<Monitor>& monitors, gfx::Point point) {
  for (const Monitor& monitor : monitors) {
    if (monitor.frame.contains(point.x, point.y)) return &monitor;
  }
  return nullptr;
}

const Monitor* monitorOfWindow(const std::vector<Monitor>& monitors, const gfx::Rect& window) {
  // The centre test decides first, so a window straddling two monitors belongs to the one under
  // its centre even when it overlaps the other more.
  if (const Monitor* holder = monitorContaining(monitors, {window.centerX(), window.centerY()})) return holder;
  const Monitor* best = nullptr;
  float bestArea = 0;
  for (const Monitor& monitor : monitors) {
    const float width = std::min(window.right, monitor.frame.right) - std::max(window.left, monitor.frame.left);
    const float height = std::min(window.bottom, monitor.frame.bottom) - std::max(window.top, monitor.frame.top);
    // A strict comparison keeps the earlier monitor on a tie. For example, overlaps of 200×100 and
    // 300×100 pick the second monitor.
    if (width > 0 && height > 0 && width * height > bestArea) {
      bestArea = width * height;
      best = &monitor;
    }
  }
  return best;
}

gfx::Point centered(const gfx::Rect& window, const Monitor* screen) {
  const gfx::Rect area = screen ? screen->frame : gfx::Rect{};
  // For example, a 400×300 window on a 1920×1080 frame at the origin gets (760, 390); the result
  // goes negative when the window is larger than the frame.
  return {area.left + (area.width() - window.width()) * 0.5f, area.top + (area.height() - window.height()) * 0.5f};
}

gfx::Point keptInside(const gfx::Rect& window, const gfx::Rect& area) {
  return {std::min(std::max(window.left, area.left), area.right - window.width()),
          std::min(std::max(window.top, area.top), area.bottom - window.height())};
}

gfx::Point keptInsideTopLeftFirst(const gfx::Rect& window, const gfx::Rect& area) {
  return {std::max(std::min(window.left, area.right - window.width()), area.left),
          std::max(std::min(window.top, area.bottom - window.height()), area.top)};
}

gfx::Size largestSize(const std::vector<Monitor>& monitors) {
  gfx::Size largest{0, 0};
  for (const Monitor& monitor : monitors) {
    largest.width = std::max(largest.width, monitor.frame.width());
    largest.height = std::max(largest.height, monitor.frame.height());
  }
  return largest;
}

}  // namespace screen_geometry

ViewSizeLimits fittedToArea(ViewSizeLimits limits, const gfx::Rect& area, gfx::Size decorations) {
  const gfx::Size room{std::max(1.0f, area.width() - decorations.width),
                       std::max(1.0f, area.height() - decorations.height)};
  limits.minimum = {std::min(limits.minimum.width, room.width), std::min(limits.minimum.height, room.height)};
  const auto fit = [](float size, float minimum, float maximum, float space) {
    // For example, room 1000, size 1200, minimum 300, maximum 900 gives max(300,1200)=1200, then
    // 900, then min(900,1000)=900.
    return std::min(std::min(std::max(minimum, size), maximum), space);
  };
  limits.size = {fit(limits.size.width, limits.minimum.width, limits.maximum.width, room.width),
                 fit(limits.size.height, limits.minimum.height, limits.maximum.height, room.height)};
  return limits;
}

UncoveredStrips uncoveredStrips(gfx::Size oldSize, gfx::Size newSize) {
  // A dimension that is unchanged yields a strip of zero width or height; on shrinking, the strip
  // is the removed band, still spanning the new extent.
  return {gfx::Rect::MakeLTRB(std::min(newSize.width, oldSize.width), 0, std::max(newSize.width, oldSize.width),
                              newSize.height),
          gfx::Rect::MakeLTRB(0, std::min(newSize.height, oldSize.height), newSize.width,
                              std::max(newSize.height, oldSize.height))};
}

}  // namespace corvalynth::platform
