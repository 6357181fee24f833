#include "ui/core/MouseCursor.h"

#include <array>
#include <boost/make_shared.hpp>

namespace corvalynth::ui {

SystemMouseCursor systemCursorKind(std::int32_t value) {
  switch (value) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 7:
    case 8:
      return static_cast<SystemMouseCursor>(value);
    default:
      return SystemMouseCursor::Arrow;
  }
}

MouseCursor MouseCursor::getSystemCursor(SystemMouseCursor requested) {
  // One record per number 0..8, never freed: the handles do not own them,
  // and are made once (a component asks for its cursor at every refresh).
  static const std::array<PlatformCursor, 9> records = [] {
    std::array<PlatformCursor, 9> all;
    for (std::int32_t i = 0; i < 9; ++i) all[i].kind = systemCursorKind(i);
    return all;
  }();
  static const std::array<boost::shared_ptr<const PlatformCursor>, 9> handles = [] {
    std::array<boost::shared_ptr<const PlatformCursor>, 9> all;
    for (std::size_t i = 0; i < all.size(); ++i) all[i].reset(&records[i], [](const PlatformCursor*) {});
    return all;
  }();
  const SystemMouseCursor kind = systemCursorKind(static_cast<std::int32_t>(requested));
  return MouseCursor(handles[static_cast<std::size_t>(kind)]);
}

MouseCursor MouseCursor::loadFromBitmap(const gfx::Bitmap& bitmap, gfx::Point hotSpot) {
  auto record = boost::make_shared<PlatformCursor>();
  record->image = gfx::Image::MakeRasterCopy(bitmap);
  record->hotSpot = hotSpot;
  return MouseCursor(record);
}

}  // namespace corvalynth::ui
