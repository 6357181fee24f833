// Cursors of the GTK window.
#include <array>

#include "desktop/gtk/GObjectHolders.h"
#include "desktop/gtk/GtkParts.h"
#include "foundation/logging/CallbackBarrier.h"
#include "gfx/Bitmap.h"
#include "gfx/Image.h"

namespace corvalynth::platform::gtk_parts {

namespace {

using ui::SystemMouseCursor;

// Maps a cursor kind to a themed CSS cursor name and to an X cursor-font shape used as a fallback.
// Kinds not listed here get the default arrow.
GdkCursor* makeStandardCursor(GdkDisplay* display, SystemMouseCursor kind) {
  struct Names {
    const char* css;
    GdkCursorType fallback;  // the X cursor font, which every server has
  };
  Names names{"default", GDK_LEFT_PTR};
  switch (kind) {
    case SystemMouseCursor::PointingHand: names = {"pointer", GDK_HAND2}; break;
    case SystemMouseCursor::IBeam: names = {"text", GDK_XTERM}; break;
    case SystemMouseCursor::Crosshair: names = {"crosshair", GDK_CROSSHAIR}; break;
    case SystemMouseCursor::OpenHand: names = {"grab", GDK_FLEUR}; break;
    case SystemMouseCursor::ResizeLeftRight: names = {"ew-resize", GDK_SB_H_DOUBLE_ARROW}; break;
    case SystemMouseCursor::ResizeUpDown: names = {"ns-resize", GDK_SB_V_DOUBLE_ARROW}; break;
    default: break;
  }
  // gdk_cursor_new_from_name returns null when the current theme lacks that name; only then is the
  // font cursor made.
  if (GdkCursor* themed = gdk_cursor_new_from_name(display, names.css)) return themed;
  return gdk_cursor_new_for_display(display, names.fallback);
}

// Wraps the image's pixels in a Cairo image surface and builds a GDK cursor from it; the surface
// handle is released on return. Returns null when there is no image or its width is zero.
GdkCursor* makeBitmapCursor(GdkDisplay* display, const ui::PlatformCursor& record) {
  if (!record.image || record.image->width() <= 0) return nullptr;
  const gfx::Bitmap& pixels = record.image->pixels();
  const CairoSurfaceHandle surface(
      cairo_image_surface_create_for_data(const_cast<unsigned char*>(pixels.getPixels()), CAIRO_FORMAT_ARGB32,
                                          pixels.width(), pixels.height(), static_cast<int>(pixels.rowBytes())));
  // One image pixel per point, also on high-resolution screens.
  return gdk_cursor_new_from_surface(display, surface.get(), record.hotSpot.x, record.hotSpot.y);
}

}  // namespace

GdkCursor* cursorFor(GdkDisplay* display, const ui::MouseCursor& cursor) {
  const auto record = cursor.getPlatformCursor();
  if (!record || !display) return nullptr;
  if (!record->image) {
    // One slot per standard kind, filled on first use with the display passed then and never
    // freed. at() throws std::out_of_range for a kind whose value is 9 or more.
    static std::array<GdkCursor*, 9> standard{};
    GdkCursor*& cached = standard.at(static_cast<std::size_t>(record->kind));
    if (!cached) cached = makeStandardCursor(display, record->kind);
    return cached;
  }
  // A bitmap cursor is made once per record; later calls return the same GdkCursor.
  if (!record->native) {
    GdkCursor* made = makeBitmapCursor(display, *record);
    if (!made) return nullptr;
    // The new cursor's reference goes to the record's shared_ptr, so the cursor lives exactly as
    // long as the record and is unreffed with it.
    record->native = boost::shared_ptr<void>(made, [](void* object) { g_object_unref(object); });
  }
  return static_cast<GdkCursor*>(record->native.get());
}

}  // namespace corvalynth::platform::gtk_parts
