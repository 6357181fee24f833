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
  if (const Monitor* holder = monitorContaining(monitors, {window.centerX(), window.centerY()})) return holder;
  const Monitor* best = nullptr;
  float bestArea = 0;
  for (const Monitor& monitor : monitors) {
    const float width = std::min(window.right, monitor.frame.right) - std::max(window.left, monitor.frame.left);
    const float height = std::min(window.bottom, monitor.frame.bottom) - std::max(window.top, monitor.frame.top);
    if (width > 0 && height > 0 && width * height > bestArea) {
      bestArea = width * height;
      best = &monitor;
    }
  }
  return best;
}

gfx::Point centered(const gfx::Rect& window, const Monitor* screen) {
  const gfx::Rect area = screen ? screen->frame : gfx::Rect{};
  return {area.left + (area.width() - window.width()) * 0.5f, area.top + (area.height() - window.height()) * 0.5f};
}

gfx::Point keptInside(const gfx::Rect& window, const gfx::Rect& area) {
  return {std::min(std::max(window.left, area.left), area.right - window.width()),
          std::min(std::max(window.top, area.top), area.bottom - window.height())};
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

gfx::Size clampWindowSize(gfx::Size proposed, gfx::Size contentSize, gfx::Size maxSize, float zoom) {
  return {std::min(std::max(contentSize.width * zoom, proposed.width), maxSize.width * zoom),
          std::min(std::max(contentSize.height * zoom, proposed.height), maxSize.height * zoom)};
}

UncoveredStrips uncoveredStrips(gfx::Size oldSize, gfx::Size newSize) {
  return {gfx::Rect::MakeLTRB(std::min(newSize.width, oldSize.width), 0, std::max(newSize.width, oldSize.width),
                              newSize.height),
          gfx::Rect::MakeLTRB(0, std::min(newSize.height, oldSize.height), newSize.width,
                              std::max(newSize.height, oldSize.height))};
}

}  // namespace corvalynth::platform
