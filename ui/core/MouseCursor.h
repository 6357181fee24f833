#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "gfx/Bitmap.h"
#include "gfx/Image.h"
#include "gfx/Point.h"

namespace corvalynth::ui {

// The platform's standard cursors by number. 5, 6 and every value outside
// 1..8 show the arrow.
enum class SystemMouseCursor : std::int32_t {
  Arrow = 0,
  PointingHand = 1,
  IBeam = 2,
  Crosshair = 3,
  OpenHand = 4,
  ResizeLeftRight = 7,
  ResizeUpDown = 8,
};

// The standard cursor a requested number shows (the kind table).
SystemMouseCursor systemCursorKind(std::int32_t value);

// The cursor object a window back end shows. A standard cursor is one shared
// record per kind for the life of the process; a bitmap cursor is a record of
// its own, released with its last copy.
struct PlatformCursor {
  SystemMouseCursor kind = SystemMouseCursor::Arrow;
  // The picture of a bitmap cursor (one image pixel per point, hot spot from
  // its top-left corner); empty for a standard cursor.
  boost::shared_ptr<const gfx::Image> image;
  gfx::Point hotSpot;
  // The back end's hook: its own cursor object for this record, made the
  // first time it shows the cursor and released together with the record.
  mutable boost::shared_ptr<void> native;
};

// The toolkit's cursor value: a copyable handle on a platform cursor. Two
// values are equal when they hold the same cursor object (two empty ones
// included).
class MouseCursor {
 public:
  MouseCursor() = default;

  static MouseCursor getSystemCursor(SystemMouseCursor kind);
  static MouseCursor getSystemCursor(std::int32_t value) {
    return getSystemCursor(static_cast<SystemMouseCursor>(value));
  }

  // A cursor showing the bitmap; the picture is copied.
  static MouseCursor loadFromBitmap(const gfx::Bitmap& bitmap, gfx::Point hotSpot);

  bool isValid() const { return cursor_ != nullptr; }
  boost::shared_ptr<const PlatformCursor> getPlatformCursor() const { return cursor_; }

  bool operator==(const MouseCursor& other) const { return cursor_ == other.cursor_; }
  bool operator!=(const MouseCursor& other) const { return cursor_ != other.cursor_; }

 private:
  explicit MouseCursor(boost::shared_ptr<const PlatformCursor> cursor) : cursor_(std::move(cursor)) {}

  boost::shared_ptr<const PlatformCursor> cursor_;
};

}  // namespace corvalynth::ui
