/*
 * Implements the native half of a CoreWindow with GTK. openWindow builds a drawing area (the view)
 * inside an overlay. For a toplevel that overlay goes into a vertical box, with room for a menu
 * bar above, inside a GtkWindow; an embedded window instead puts its view straight into the
 * parent's overlay. Parts owns the widgets, GLib source ids and drag state, and holds every signal
 * handler as a static function that gets Parts through the user-data pointer. Each handler
 * translates the GDK event and calls the owner behind callbackBarrier, most of them holding a
 * shared_ptr to the owner for the length of the call. The core drives the window through the
 * overrides after Parts.
 */
#include "desktop/gtk/UIWindowGtk.h"

#include <algorithm>
#include <boost/weak_ptr.hpp>
#include <climits>
#include <cmath>

#include "desktop/gtk/GObjectHolders.h"
#include "desktop/gtk/GtkParts.h"
#include "desktop/gtk/GtkStartup.h"
#include "desktop/window/KeyTranslation.h"
#include "foundation/files/Resource.h"
#include "foundation/logging/CallbackBarrier.h"
#include "gfx/Bitmap.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth::platform {

namespace {

// Super may arrive as GDK_SUPER_MASK or as the raw MOD4 bit, so either one counts as Super.
constexpr GdkModifierType kSuperMask = static_cast<GdkModifierType>(GDK_SUPER_MASK | GDK_MOD4_MASK);

// Passes the Shift, Control, Alt (MOD1) and Super flags to modifiersFromLinux, which builds the
// toolkit's ModifierKeys from them.
ui::ModifierKeys modifiersOf(guint state) {
  return modifiersFromLinux((state & GDK_SHIFT_MASK) != 0, (state & GDK_CONTROL_MASK) != 0,
                            (state & GDK_MOD1_MASK) != 0, (state & kSuperMask) != 0);
}

// The modifier a key itself is, as a state bit; 0 for other keys.
guint modifierBitOfKey(guint keyval) {
  // Meta counts as Alt. Caps Lock and AltGr (ISO_Level3_Shift) both report the lock bit.
  switch (keyval) {
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R: return GDK_SHIFT_MASK;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R: return GDK_CONTROL_MASK;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R: return GDK_MOD1_MASK;
    case GDK_KEY_Super_L:
    case GDK_KEY_Super_R: return GDK_SUPER_MASK;
    case GDK_KEY_Caps_Lock:
    case GDK_KEY_ISO_Level3_Shift: return GDK_LOCK_MASK;
    default: return 0;
  }
}

// The characters a key types, as the Mac gives them.
std::u32string charactersOf(const GdkEventKey* event) {
  // Backspace types DEL (0x7F), as on the Mac, instead of the 0x08 that GDK maps it to.
  if (event->keyval == GDK_KEY_BackSpace) return U"\x7F";
  char32_t c = gdk_keyval_to_unicode(event->keyval);
  // Keys that type nothing, such as arrows or function keys, give an empty string.
  if (c == 0) return {};
  // Control (Super here) with a letter types the control character.
  if ((event->state & kSuperMask) != 0 && ((c >= U'a' && c <= U'z') || (c >= U'@' && c <= U'_'))) c &= 0x1F;
  return std::u32string(1, c);
}

// Only the left button (0) and the right button (1) are passed on; the middle and extra buttons
// give -1, and the callers drop their events.
int buttonOf(guint gdkButton) {
  switch (gdkButton) {
    case GDK_BUTTON_PRIMARY: return 0;
    case GDK_BUTTON_SECONDARY: return 1;
    default: return -1;
  }
}

// Turns a text/uri-list selection into local paths. URIs that g_filename_from_uri cannot turn into
// a filename are left out instead of failing the whole list.
std::vector<std::string> filesOf(GtkSelectionData* data) {
  std::vector<std::string> files;
  gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
  for (gchar** uri = uris; uri && *uri; ++uri) {
    if (const GCharPtr path{g_filename_from_uri(*uri, nullptr, nullptr)}) files.emplace_back(path.get());
  }
  g_strfreev(uris);
  return files;
}

// Any operation other than Copy or Move gives an empty action, which refuses the drop at that
// spot.
GdkDragAction actionOf(DragOperation operation) {
  switch (operation) {
    case DragOperation::Copy: return GDK_ACTION_COPY;
    case DragOperation::Move: return GDK_ACTION_MOVE;
    default: return static_cast<GdkDragAction>(0);
  }
}

// The single target the view accepts and offers: a URI list, with no flags and info 0.
const GtkTargetEntry kUriTarget{const_cast<gchar*>("text/uri-list"), 0, 0};

// A size in points as whole pixels GTK takes (at least 1, at most a bitmap's side).
gint wholePixels(float value) {
  // Example: 0.3 clamps to 1, 99.6 rounds to 100, and anything above kMaxBitmapDimension is cut to
  // it.
  return static_cast<gint>(std::lround(std::clamp(value, 1.0f, static_cast<float>(gfx::kMaxBitmapDimension))));
}

// What the user may resize the window to.
void setSizeHints(GtkWindow* window, gfx::Size minimum, gfx::Size maximum) {
  // Setting both the minimum and the maximum keeps user resizing within the range; equal bounds
  // make the size fixed.
  GdkGeometry hints{};
  hints.min_width = wholePixels(minimum.width);
  hints.min_height = wholePixels(minimum.height);
  hints.max_width = wholePixels(maximum.width);
  hints.max_height = wholePixels(maximum.height);
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

}  // namespace

// The GTK objects of one created window.
struct UIWindowGtk::Parts {
  explicit Parts(UIWindowGtk& windowObject) : owner(windowObject) {}

  UIWindowGtk& owner;
  GtkWidget* window = nullptr;  // the toplevel; null for an embedded view
  GtkWidget* box = nullptr;     // menu bar above the overlay
  GtkWidget* overlay = nullptr;  // the view, and embedded views of child windows
  GtkWidget* view = nullptr;    // the drawing area
  GtkWidget* menuBar = nullptr;
  GtkWidget* programMenu = nullptr;  // never shown: its shortcuts work
  GtkAccelGroup* accelerators = nullptr;
  // The parent view's toplevel when this window is transient for it. parentDestroyHandler is the
  // id of the hook on that parent, and closeWindow disconnects it.
  GtkWidget* parentWindow = nullptr;
  gulong parentDestroyHandler = 0;
  bool resizable = false;
  // GLib source ids, 0 when nothing is pending. Each callback and closeWindow puts its id back to
  // 0, so g_source_remove only ever sees a live source.
  guint frameSource = 0;
  guint tickSource = 0;
  guint leaveSource = 0;
  // Compared by pointer in onDragMotion to tell a new drag from one already seen.
  GdkDragContext* enteredDrag = nullptr;  // the drag the view has seen enter
  GdkCursor* cursor = nullptr;            // borrowed, see gtk_parts::cursorFor
  // Paths of the view's own drag: set in beginFileDrag, read in onDragDataGet and cleared in
  // onDragEnd.
  std::vector<std::string> outgoingFiles;

  // The window object for the length of a callback: its handlers may let
  // the last reference go.
  boost::shared_ptr<UIWindowGtk> hold() { return boost::weak_from_raw(&owner).lock(); }
  // Event coordinates relative to the view, in points; no backing scale is applied.
  gfx::Point at(double x, double y) const { return {static_cast<float>(x), static_cast<float>(y)}; }
  // 1 while no view exists.
  int scale() const { return view ? gtk_widget_get_scale_factor(view) : 1; }

  // The program menu was ref_sunk in installMenus, so it needs both a destroy and an unref. The
  // accel group is taken off the window before its last reference goes. Runs before menus are
  // rebuilt and in closeWindow.
  void clearMenus() {
    if (menuBar) gtk_widget_destroy(menuBar);
    menuBar = nullptr;
    if (programMenu) {
      gtk_widget_destroy(programMenu);
      g_object_unref(programMenu);
    }
    programMenu = nullptr;
    if (accelerators) {
      if (window) gtk_window_remove_accel_group(GTK_WINDOW(window), accelerators);
      g_object_unref(accelerators);
    }
    accelerators = nullptr;
  }

  // --- signal handlers; every one behind the exception barrier ---

  // Runs a handler's body behind the barrier, holding the window object for
  // the length of the callback.
  template <typename Body>
  static void withWindow(gpointer data, Body&& body) {
    // The body runs only inside the barrier, so an exception thrown by the owner never unwinds
    // into GTK's C code.
    callbackBarrier([&] {
      auto* parts = static_cast<Parts*>(data);
      // keep is empty when no shared_ptr owns the window; the body still runs.
      const auto keep = parts->hold();
      body(parts);
    });
  }

  // Paints the back buffer with the SOURCE operator, so its alpha replaces whatever lies beneath.
  // Without a buffer it paints black, or full transparency for a window that is not opaque.
  static gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    return callbackBarrier(FALSE, [&] {
      auto* parts = static_cast<Parts*>(data);
      const auto& buffer = parts->owner.backBuffer();
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      if (!buffer) {
        cairo_set_source_rgba(cr, 0, 0, 0, parts->owner.isOpaque() ? 1 : 0);
        cairo_paint(cr);
        return TRUE;
      }
      const gfx::Bitmap& pixels = buffer->peekPixels();
      const CairoSurfaceHandle frame(cairo_image_surface_create_for_data(
          const_cast<unsigned char*>(pixels.getPixels()), CAIRO_FORMAT_ARGB32, pixels.width(), pixels.height(),
          static_cast<int>(pixels.rowBytes())));
      const double scale = parts->owner.getBackingScale();
      // The buffer is in device pixels. Setting the device scale draws it at point size; for
      // example, a 200x100 buffer at scale 2 fills a 100x50-point view.
      cairo_surface_set_device_scale(frame.get(), scale, scale);
      cairo_set_source_surface(cr, frame.get(), 0, 0);
      cairo_paint(cr);
      return TRUE;
    });
  }

  static gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    withWindow(data, [&](Parts* parts) {
      // Whether the source device is a tablet is passed with each move.
      parts->owner.pointerMoved(parts->at(event->x, event->y), modifiersOf(event->state),
                                gtk_parts::cameFromTablet(reinterpret_cast<GdkEvent*>(event)));
    });
    return TRUE;
  }

  static gboolean onButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    // Double and triple presses are counted here, not by GDK.
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    withWindow(data, [&](Parts* parts) {
      const int button = buttonOf(event->button);
      if (button < 0) return;
      // A left press gives the view keyboard focus.
      if (button == 0) gtk_widget_grab_focus(widget);
      const gfx::Point at = parts->at(event->x, event->y);
      // The modifier state is brought up to date before the press, so the press handler sees the
      // keys that are held now.
      parts->owner.modifiersChanged(modifiersOf(event->state));
      // clickCounter compares this press's button, time and position with the last one against the
      // limits set in openWindow, giving 1 for a single click, 2 for a double click, and so on.
      const int clicks = parts->owner.clickCounter().press(button, event->time, at);
      parts->owner.buttonPressed(button, clicks, gtk_parts::cameFromTablet(reinterpret_cast<GdkEvent*>(event)));
    });
    return TRUE;
  }

  static gboolean onButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
    withWindow(data, [&](Parts* parts) {
      const int button = buttonOf(event->button);
      if (button >= 0) {
        parts->owner.buttonReleased(button, gtk_parts::cameFromTablet(reinterpret_cast<GdkEvent*>(event)));
      }
    });
    return TRUE;
  }

  static gboolean onLeave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    // Crossings caused by grabs and ungrabs are ignored. FALSE lets other handlers see the event
    // too.
    if (event->mode != GDK_CROSSING_NORMAL) return FALSE;
    withWindow(data, [&](Parts* parts) {
      // Tells the owner whether the left or right button was down as the pointer left the view.
      parts->owner.pointerLeft((event->state & (GDK_BUTTON1_MASK | GDK_BUTTON3_MASK)) != 0);
    });
    return FALSE;
  }

  static gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    withWindow(data, [&](Parts* parts) {
      // Wheel notches are lines; the Mac's sign is the other way round.
      gfx::Vector delta;
      // Example: a smooth delta_y of 2.5 (downward) becomes -2.5, and one notch up becomes +1.
      switch (event->direction) {
        case GDK_SCROLL_SMOOTH: delta = {static_cast<float>(-event->delta_x), static_cast<float>(-event->delta_y)}; break;
        case GDK_SCROLL_UP: delta = {0, 1}; break;
        case GDK_SCROLL_DOWN: delta = {0, -1}; break;
        case GDK_SCROLL_LEFT: delta = {1, 0}; break;
        case GDK_SCROLL_RIGHT: delta = {-1, 0}; break;
      }
      // GDK repeats a smooth wheel turn as an emulated notch: count it once.
      if (event->direction != GDK_SCROLL_SMOOTH && gdk_event_get_pointer_emulated(reinterpret_cast<GdkEvent*>(event))) {
        return;
      }
      parts->owner.wheelTurned(delta, false, false);
    });
    return TRUE;
  }

  static gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    withWindow(data, [&](Parts* parts) {
      // A modifier key alone only updates the modifier state. The event's state holds the bits
      // from before the key, so a press adds the key's own bit and a release clears it. For
      // example, pressing Shift_L with nothing held reports state 0, so
      // modifiersOf(GDK_SHIFT_MASK) gives Shift.
      if (const guint bit = modifierBitOfKey(event->keyval)) {
        parts->owner.modifiersChanged(modifiersOf(event->state | bit));
        return;
      }
      // The X hardware keycode is turned into a Mac virtual key code for the core, with the
      // characters and modifiers alongside.
      parts->owner.keyPressed(x11KeycodeToMacKeyCode(event->hardware_keycode), charactersOf(event),
                              modifiersOf(event->state));
    });
    return TRUE;
  }

  static gboolean onKeyRelease(GtkWidget*, GdkEventKey* event, gpointer data) {
    withWindow(data, [&](Parts* parts) {
      if (const guint bit = modifierBitOfKey(event->keyval)) {
        parts->owner.modifiersChanged(modifiersOf(event->state & ~bit));
        return;
      }
      parts->owner.keyReleased(x11KeycodeToMacKeyCode(event->hardware_keycode), modifiersOf(event->state));
    });
    return TRUE;
  }

  // On the toplevel, before its shortcuts: the UI may take a combination
  // with Control (Command) away from the menus.
  static gboolean onWindowKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    // Returning FALSE lets GTK go on to the accelerators and the focused view. TRUE means the UI
    // took the combination, and the menu shortcut does not fire.
    if ((event->state & GDK_CONTROL_MASK) == 0 || modifierBitOfKey(event->keyval) != 0) return FALSE;
    return callbackBarrier(FALSE, [&] {
      auto* parts = static_cast<Parts*>(data);
      const auto keep = parts->hold();
      return parts->owner.keyEquivalentPressed(x11KeycodeToMacKeyCode(event->hardware_keycode),
                                               modifiersOf(event->state))
                 ? TRUE
                 : FALSE;
    });
  }

  static gboolean onFocus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    withWindow(data, [&](Parts* parts) {
      // Focus-in and focus-out share this handler; event->in tells which one arrived.
      parts->owner.keyWindowChanged(event->in != 0);
    });
    return FALSE;
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    withWindow(data, [&](Parts* parts) {
      parts->owner.userRequestedClose();
    });
    return TRUE;  // the window decides whether it closes
  }

  static void onDestroy(GtkWidget* widget, gpointer data) {
    callbackBarrier([&] {
      auto* parts = static_cast<Parts*>(data);
      if (parts->window != widget) return;  // a window of an earlier create
      const auto keep = parts->hold();
      parts->window = nullptr;
      parts->view = nullptr;
      // The core hears of the close only while a shared_ptr still holds the owner.
      if (keep) parts->owner.nativeWindowClosed();
    });
  }

  static void onParentDestroyed(GtkWidget*, gpointer data) {
    withWindow(data, [&](Parts* parts) {
      // Cleared first, so a later closeWindow does not disconnect from the parent that is being
      // destroyed.
      parts->parentWindow = nullptr;
      parts->parentDestroyHandler = 0;
      // The child closes with its parent; its own close notice tells the rest.
      parts->owner.close();
    });
  }

  static void onSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    withWindow(data, [&](Parts* parts) {
      // The view's new allocation, in points.
      parts->owner.viewResized(
          {static_cast<float>(allocation->width), static_cast<float>(allocation->height)});
    });
  }

  static void onScaleChanged(GObject*, GParamSpec*, gpointer data) {
    withWindow(data, [&](Parts* parts) {
      parts->owner.backingScaleChanged();
    });
  }

  // A cursor set before the view had a GdkWindow is applied here, once the view gets one.
  static void onRealize(GtkWidget* widget, gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    if (parts->cursor) gdk_window_set_cursor(gtk_widget_get_window(widget), parts->cursor);
  }

  static gboolean onFrameTimer(gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    // The id is cleared before the callback, because armFrameTimer does nothing while one is
    // pending; this lets frameTimerFired arm the next frame.
    parts->frameSource = 0;
    callbackBarrier([&] {
      const auto keep = parts->hold();
      parts->owner.frameTimerFired();
    });
    return G_SOURCE_REMOVE;
  }

  static gboolean onTick(gpointer data) {
    withWindow(data, [&](Parts* parts) {
      parts->owner.tickTimerFired();
    });
    // Keeps repeating until stopTickTimer or closeWindow removes the source.
    return G_SOURCE_CONTINUE;
  }

  // --- drag and drop into the view ---

  static gboolean onDragMotion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                               gpointer data) {
    return callbackBarrier(FALSE, [&] {
      auto* parts = static_cast<Parts*>(data);
      const auto keep = parts->hold();
      // During the view's own file drag, the modifier state is read from the dragging device and
      // reported on each motion.
      if (parts->owner.ownFileDragRunning()) {
        GdkModifierType state{};
        gdk_window_get_device_position(gtk_widget_get_window(widget),
                                       gdk_drag_context_get_device(context), nullptr, nullptr, &state);
        parts->owner.ownFileDragMoved(modifiersOf(state));
      }
      if (parts->enteredDrag != context) {
        // A new drag: its file names arrive in onDragData.
        parts->enteredDrag = context;
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
        // The drop is refused until the file names have arrived.
        gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
        return TRUE;
      }
      const DragOperation operation = parts->owner.dragMoved(parts->at(x, y));
      gdk_drag_status(context, actionOf(operation), time);
      return TRUE;
    });
  }

  static void onDragData(GtkWidget*, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection,
                         guint, guint time, gpointer data) {
    withWindow(data, [&](Parts* parts) {
      // The files are handed over before the position, so dragMoved judges this drag's contents.
      // The reply sets the action for the spot where the data arrived.
      parts->owner.dragEntered(filesOf(selection));
      const DragOperation operation = parts->owner.dragMoved(parts->at(x, y));
      gdk_drag_status(context, actionOf(operation), time);
    });
  }

  static void onDragLeave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    callbackBarrier([&] {
      auto* parts = static_cast<Parts*>(data);
      parts->enteredDrag = nullptr;
      parts->owner.dragLeft();
      // GTK also leaves just before a drop: the leave counts once that is past.
      if (!parts->leaveSource) parts->leaveSource = g_idle_add(&Parts::onLeaveSettled, parts);
    });
  }

  // Runs when the main loop next goes idle after drag-leave, so a drop that follows the leave at
  // once is handled before dragLeaveSettled.
  static gboolean onLeaveSettled(gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    parts->leaveSource = 0;
    callbackBarrier([&] {
      const auto keep = parts->hold();
      parts->owner.dragLeaveSettled();
    });
    return G_SOURCE_REMOVE;
  }

  static gboolean onDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    // Held across both barriers below; the separate barriers let dragEnded run even when dropped
    // throws, in which case taken stays false.
    const auto keep = parts->hold();
    const bool taken = callbackBarrier(false, [&] { return parts->owner.dropped(parts->at(x, y)); });
    // Tells the source whether the drop was taken; FALSE means the source is not asked to delete
    // its data.
    gtk_drag_finish(context, taken, FALSE, time);
    callbackBarrier([&] { parts->owner.dragEnded(); });
    // Cleared so the next drag-motion is treated as a new drag.
    parts->enteredDrag = nullptr;
    return TRUE;
  }

  // --- the view's own file drag ---

  static void onDragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint,
                            gpointer data) {
    callbackBarrier([&] {
      auto* parts = static_cast<Parts*>(data);
      // uris owns the converted strings until the selection takes them. Paths that cannot become a
      // URI are left out, and the list is null-terminated as GTK expects.
      std::vector<GCharPtr> uris;
      std::vector<gchar*> list;
      for (const std::string& path : parts->outgoingFiles) {
        uris.emplace_back(g_filename_to_uri(path.c_str(), nullptr, nullptr));
        if (uris.back()) list.push_back(uris.back().get());
      }
      list.push_back(nullptr);
      gtk_selection_data_set_uris(selection, list.data());
    });
  }

  static void onDragEnd(GtkWidget*, GdkDragContext*, gpointer data) {
    withWindow(data, [&](Parts* parts) {
      // The paths are dropped before the owner hears that the drag ended.
      parts->outgoingFiles.clear();
      parts->owner.ownFileDragEnded();
    });
  }
};

// CoreWindow gets this object as its native operations. Parts is created here, so parts_ is never
// null for the object's life.
UIWindowGtk::UIWindowGtk() : CoreWindow(static_cast<WindowNativeOps&>(*this)), parts_(std::make_unique<Parts>(*this)) {}

UIWindowGtk::~UIWindowGtk() {
  shutDown();
}

bool UIWindowGtk::openWindow(const NativeWindowSpec& spec) {
  // Fails when no display can be opened. The clipboard install only happens once per process.
  if (!startGtk()) return false;
  gtk_parts::installGtkClipboard();
  Parts& p = *parts_;
  p.resizable = (spec.flags & Resizable) != 0;

  // 400 ms and 5 pixels stay in use when the settings do not supply their own values.
  gint doubleClickTime = 400, doubleClickDistance = 5;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &doubleClickTime, "gtk-double-click-distance",
               &doubleClickDistance, nullptr);
  // These limits are what clickCounter uses in onButtonPress to group presses into double and
  // triple clicks.
  clickCounter().setLimits(doubleClickTime, doubleClickDistance);

  p.view = gtk_drawing_area_new();
  gtk_widget_set_can_focus(p.view, TRUE);
  gtk_widget_add_events(p.view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                    GDK_KEY_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_ENTER_NOTIFY_MASK);
  // Example: a width of 0.4 rounds to 0 and is raised to 1.
  const int width = std::max(1, static_cast<int>(std::lround(spec.contentSize.width)));
  const int height = std::max(1, static_cast<int>(std::lround(spec.contentSize.height)));
  // A resizable view only asks for 1x1, so the user can shrink the window; its starting size comes
  // from the default size set below. A fixed view asks for its full size, which sizes the window.
  gtk_widget_set_size_request(p.view, p.resizable ? 1 : width, p.resizable ? 1 : height);
  g_signal_connect(p.view, "draw", G_CALLBACK(&Parts::onDraw), &p);
  g_signal_connect(p.view, "motion-notify-event", G_CALLBACK(&Parts::onMotion), &p);
  g_signal_connect(p.view, "button-press-event", G_CALLBACK(&Parts::onButtonPress), &p);
  g_signal_connect(p.view, "button-release-event", G_CALLBACK(&Parts::onButtonRelease), &p);
  g_signal_connect(p.view, "leave-notify-event", G_CALLBACK(&Parts::onLeave), &p);
  g_signal_connect(p.view, "scroll-event", G_CALLBACK(&Parts::onScroll), &p);
  g_signal_connect(p.view, "key-press-event", G_CALLBACK(&Parts::onKeyPress), &p);
  g_signal_connect(p.view, "key-release-event", G_CALLBACK(&Parts::onKeyRelease), &p);
  g_signal_connect(p.view, "size-allocate", G_CALLBACK(&Parts::onSizeAllocate), &p);
  g_signal_connect(p.view, "notify::scale-factor", G_CALLBACK(&Parts::onScaleChanged), &p);
  g_signal_connect(p.view, "realize", G_CALLBACK(&Parts::onRealize), &p);
  // Flags 0 turn GTK's default highlight, motion and drop handling off; the handlers connected
  // below do that work.
  gtk_drag_dest_set(p.view, static_cast<GtkDestDefaults>(0), &kUriTarget, 1,
                    static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
  g_signal_connect(p.view, "drag-motion", G_CALLBACK(&Parts::onDragMotion), &p);
  g_signal_connect(p.view, "drag-data-received", G_CALLBACK(&Parts::onDragData), &p);
  g_signal_connect(p.view, "drag-leave", G_CALLBACK(&Parts::onDragLeave), &p);
  g_signal_connect(p.view, "drag-drop", G_CALLBACK(&Parts::onDrop), &p);
  g_signal_connect(p.view, "drag-data-get", G_CALLBACK(&Parts::onDragDataGet), &p);
  g_signal_connect(p.view, "drag-end", G_CALLBACK(&Parts::onDragEnd), &p);
  p.overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(p.overlay), p.view);

  // The parent pointer is used only when it really is a GtkWidget.
  GtkWidget* parentView = spec.parentView && GTK_IS_WIDGET(spec.parentView) ? GTK_WIDGET(spec.parentView) : nullptr;
  if (spec.type == Embedded) {
    GtkWidget* host = parentView ? gtk_widget_get_parent(parentView) : nullptr;
    // An embedded view needs its parent view to sit in an overlay, as the view of a toplevel made
    // here does. Otherwise the parts are torn down and creation fails.
    if (!host || !GTK_IS_OVERLAY(host)) {
      gtk_widget_destroy(p.overlay);
      p.overlay = p.view = nullptr;
      return false;
    }
    // The overlay is not needed: the view goes into the parent's overlay.
    g_object_ref(p.view);
    gtk_container_remove(GTK_CONTAINER(p.overlay), p.view);
    gtk_widget_destroy(p.overlay);
    p.overlay = nullptr;
    // Start alignment makes the margins that moveWindow sets place the view from the host's
    // top-left corner.
    gtk_widget_set_halign(p.view, GTK_ALIGN_START);
    gtk_widget_set_valign(p.view, GTK_ALIGN_START);
    gtk_overlay_add_overlay(GTK_OVERLAY(host), p.view);
    g_object_unref(p.view);
    gtk_widget_show(p.view);
    return true;
  }

  p.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(p.window);
  gtk_window_set_resizable(window, p.resizable);
  if (spec.type == Borderless) {
    gtk_window_set_decorated(window, FALSE);
    // An RGBA visual lets the borderless window show through where onDraw paints zero alpha;
    // without one the window stays opaque.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(p.window))) {
      gtk_widget_set_visual(p.window, rgba);
    }
    gtk_widget_set_app_paintable(p.window, TRUE);
  } else if (spec.type == Panel) {
    gtk_window_set_deletable(window, FALSE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  }
  if (parentView) {
    GtkWidget* parentTop = gtk_widget_get_toplevel(parentView);
    if (GTK_IS_WINDOW(parentTop)) {
      // The child stays above its parent and off the taskbar. The parent's destroy hook then
      // closes it through onParentDestroyed.
      gtk_window_set_transient_for(window, GTK_WINDOW(parentTop));
      gtk_window_set_skip_taskbar_hint(window, TRUE);
      p.parentWindow = parentTop;
      p.parentDestroyHandler = g_signal_connect(parentTop, "destroy", G_CALLBACK(&Parts::onParentDestroyed), &p);
    }
  }
  g_signal_connect(p.window, "delete-event", G_CALLBACK(&Parts::onDelete), &p);
  g_signal_connect(p.window, "destroy", G_CALLBACK(&Parts::onDestroy), &p);
  g_signal_connect(p.window, "key-press-event", G_CALLBACK(&Parts::onWindowKeyPress), &p);
  g_signal_connect(p.window, "focus-in-event", G_CALLBACK(&Parts::onFocus), &p);
  g_signal_connect(p.window, "focus-out-event", G_CALLBACK(&Parts::onFocus), &p);
  p.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Packed at the end, so a menu bar that installMenus packs at the start sits above the overlay.
  gtk_box_pack_end(GTK_BOX(p.box), p.overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(p.window), p.box);
  if (p.resizable) {
    // Because a resizable view only requests 1x1, the spec's content size becomes the window's
    // default size here.
    gtk_window_set_default_size(window, width, height);
    setSizeHints(window, spec.minimumSize, spec.maximumSize);
  }
  gtk_widget_show_all(p.window);
  gtk_widget_grab_focus(p.view);
  return true;
}

void UIWindowGtk::closeWindow() {
  Parts& p = *parts_;
  // Pending timers and idles are removed first, so none of them fires on a half-closed window.
  if (p.frameSource) g_source_remove(p.frameSource);
  if (p.tickSource) g_source_remove(p.tickSource);
  if (p.leaveSource) g_source_remove(p.leaveSource);
  p.frameSource = p.tickSource = p.leaveSource = 0;
  p.enteredDrag = nullptr;
  p.clearMenus();
  // Disconnected only while both the parent and the handler id are known; onParentDestroyed clears
  // both when the parent goes first.
  if (p.parentWindow && p.parentDestroyHandler) g_signal_handler_disconnect(p.parentWindow, p.parentDestroyHandler);
  p.parentWindow = nullptr;
  p.parentDestroyHandler = 0;
  if (p.window) {
    GtkWidget* window = p.window;
    // The destroy notice tells the core that the window closed.
    gtk_widget_destroy(window);
    // Cleared only after gtk_widget_destroy, because onDestroy compares the widget it gets with
    // parts->window and must still find it there.
    p.window = nullptr;
  } else if (p.view) {
    gtk_widget_destroy(p.view);  // an embedded view leaves its parent; no close notice
  }
  // After this, hasWindow and nativeView report no window, and the other operations return early
  // or do nothing.
  p.view = p.box = p.overlay = nullptr;
}

bool UIWindowGtk::hasWindow() const {
  return parts_->window != nullptr;
}

void* UIWindowGtk::nativeView() const {
  return parts_->view;
}

bool UIWindowGtk::setWindowTitle(const std::wstring& title) {
  gtk_window_set_title(GTK_WINDOW(parts_->window), wideToUtf8(title).c_str());
  return true;
}

void UIWindowGtk::setWindowIcon(const std::wstring& resourcePath) {
  if (!Resource::exists(resourcePath)) return;
  const std::string& bytes = Resource::load(resourcePath).data();
  const GObjectPtr<GdkPixbufLoader> loader{gdk_pixbuf_loader_new()};
  GErrorHolder error;
  // The loader detects the image format from the bytes. Its pixbuf is complete only after close
  // succeeds, so both steps must pass.
  const bool read = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                            bytes.size(), error.out()) &&
                    gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!read) {
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return;
  }
  // The window takes its own reference to the icon; the loader releases its own reference when it
  // is freed.
  if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_icon(GTK_WINDOW(parts_->window), icon);
}

void UIWindowGtk::activateWindow() {
  Parts& p = *parts_;
  if (!p.window) return;
  GdkWindow* native = gtk_widget_get_window(p.window);
  // Presents with the X server's current time rather than an old event time, so the window manager
  // sees a fresh request.
  const guint32 time = gtk_parts::serverTime(native);
  gtk_window_present_with_time(GTK_WINDOW(p.window), time);
  if (p.view) gtk_widget_grab_focus(p.view);
}

gfx::Rect UIWindowGtk::windowFrame() const {
  const Parts& p = *parts_;
  if (!p.window) return {};
  // Once the window has a GdkWindow, its frame extents include the decorations. Before that,
  // position and size come from the GtkWindow without them.
  if (GdkWindow* native = gtk_widget_get_window(p.window)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(native, &frame);
    return gfx::Rect::MakeXYWH(frame.x, frame.y, frame.width, frame.height);
  }
  gint x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(p.window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(p.window), &width, &height);
  return gfx::Rect::MakeXYWH(x, y, width, height);
}

gfx::Point UIWindowGtk::viewOrigin() const {
  const Parts& p = *parts_;
  // The view's origin on screen. Without a GdkWindow it falls back to the top-left corner of the
  // window frame.
  GdkWindow* native = p.view ? gtk_widget_get_window(p.view) : nullptr;
  if (!native) {
    const gfx::Rect frame = windowFrame();
    return {frame.left, frame.top};
  }
  gint x = 0, y = 0;
  gdk_window_get_origin(native, &x, &y);
  return {static_cast<float>(x), static_cast<float>(y)};
}

void UIWindowGtk::moveWindow(gfx::Point topLeft) {
  Parts& p = *parts_;
  if (p.window) {
    gtk_window_move(GTK_WINDOW(p.window), static_cast<gint>(std::lround(topLeft.x)),
                    static_cast<gint>(std::lround(topLeft.y)));
  } else if (p.view) {
    // An embedded view is placed by its margins inside the host overlay; see the start alignment
    // in openWindow.
    gtk_widget_set_margin_start(p.view, static_cast<gint>(std::lround(topLeft.x)));
    gtk_widget_set_margin_top(p.view, static_cast<gint>(std::lround(topLeft.y)));
  }
}

gfx::Size UIWindowGtk::frameDecorations() const {
  const Parts& p = *parts_;
  // Known once the window is on screen and its view has its place in it.
  if (!p.window || !p.view || !gtk_widget_get_mapped(p.window) || !gtk_widget_get_realized(p.view)) return {0, 0};
  const gfx::Rect frame = windowFrame();
  // Example: a frame of 820x640 around an 800x600 view gives decorations of 20x40. A negative
  // difference is clamped to 0.
  const float width = frame.width() - static_cast<float>(gtk_widget_get_allocated_width(p.view));
  const float height = frame.height() - static_cast<float>(gtk_widget_get_allocated_height(p.view));
  return {std::max(0.0f, width), std::max(0.0f, height)};
}

void UIWindowGtk::resizeView(gfx::Size size, gfx::Size minimum, gfx::Size maximum) {
  Parts& p = *parts_;
  if (!p.view) return;
  // Fixed-size and embedded views are sized by their request. Resizing a toplevel to 1x1 lets GTK
  // grow it back to the smallest size that fits.
  if (!p.window || !p.resizable) {
    gtk_widget_set_size_request(p.view, wholePixels(size.width), wholePixels(size.height));
    if (p.window) gtk_window_resize(GTK_WINDOW(p.window), 1, 1);  // shrinks to the view
    return;
  }
  setSizeHints(GTK_WINDOW(p.window), minimum, maximum);
  gint barHeight = 0;
  // gtk_window_resize sizes the whole box, menu bar included, so the bar's height is added.
  // Example: a view of 800x600 with a 28-pixel bar asks for 800x628.
  if (p.menuBar) gtk_widget_get_preferred_height(p.menuBar, nullptr, &barHeight);
  gtk_window_resize(GTK_WINDOW(p.window), wholePixels(size.width), wholePixels(size.height) + barHeight);
}

std::vector<Monitor> UIWindowGtk::screens() const {
  std::vector<Monitor> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return monitors;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle frame, area;
    gdk_monitor_get_geometry(monitor, &frame);
    gdk_monitor_get_workarea(monitor, &area);
    Monitor entry{gfx::Rect::MakeXYWH(frame.x, frame.y, frame.width, frame.height),
                  gfx::Rect::MakeXYWH(area.x, area.y, area.width, area.height),
                  static_cast<float>(gdk_monitor_get_scale_factor(monitor))};
    // The primary monitor goes first; the others follow in GDK's order.
    if (monitor == primary) {
      monitors.insert(monitors.begin(), entry);
    } else {
      monitors.push_back(entry);
    }
  }
  return monitors;
}

float UIWindowGtk::viewScale() const {
  const Parts& p = *parts_;
  // 0 means the scale is not known yet, because the view has not been realized.
  if (!p.view || !gtk_widget_get_realized(p.view)) return 0;
  return static_cast<float>(gtk_widget_get_scale_factor(p.view));
}

void UIWindowGtk::setViewCursor(const ui::MouseCursor& cursor) {
  Parts& p = *parts_;
  if (!p.view) return;
  // The cursor is borrowed from gtk_parts::cursorFor, which keeps it alive. Null falls back to the
  // parent's cursor.
  p.cursor = gtk_parts::cursorFor(gtk_widget_get_display(p.view), cursor);
  // Without a GdkWindow yet, onRealize applies the cursor later.
  if (GdkWindow* native = gtk_widget_get_window(p.view)) gdk_window_set_cursor(native, p.cursor);
}

std::optional<gfx::Point> UIWindowGtk::warpPointer(gfx::Point target) {
  Parts& p = *parts_;
  if (!p.view) return std::nullopt;
  GdkDisplay* display = gtk_widget_get_display(p.view);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (!pointer) return std::nullopt;
  // The target's coordinates are truncated, not rounded.
  gdk_device_warp(pointer, gtk_widget_get_screen(p.view), static_cast<gint>(target.x), static_cast<gint>(target.y));
  // Syncing makes the query below see the pointer after the warp. The returned point is where it
  // really ended, which may differ from the target.
  gdk_display_sync(display);
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return gfx::Point{static_cast<float>(x), static_cast<float>(y)};
}

std::wstring UIWindowGtk::runFileDialog(const FileDialogRequest& request) {
  Parts& p = *parts_;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      wideToUtf8(request.title).c_str(), p.window ? GTK_WINDOW(p.window) : nullptr,
      request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "Cancel", GTK_RESPONSE_CANCEL,
      request.save ? "Save" : "Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!request.fileType.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    // Example: a file type of "png" gives the pattern and filter name "*.png".
    const std::string pattern = "*." + wideToUtf8(request.fileType);
    gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_filter_set_name(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes it
  }
  if (request.save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // The proposed name fills only the name field; the folder is left to the chooser.
    gtk_file_chooser_set_current_name(chooser, wideToUtf8(request.proposedName).c_str());
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  std::wstring chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (const GCharPtr name{gtk_file_chooser_get_filename(chooser)}) chosen = utf8ToWide(name.get());
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

void UIWindowGtk::setWindowModal(bool modal) {
  if (GtkWidget* window = parts_->window) gtk_window_set_modal(GTK_WINDOW(window), modal ? TRUE : FALSE);
}

void UIWindowGtk::armFrameTimer(double seconds) {
  Parts& p = *parts_;
  if (p.frameSource) return;
  // Only one frame timer is pending at a time, and a pending one keeps its earlier deadline.
  // Example: 0.0166 s becomes 17 ms, and 0 becomes the minimum of 1 ms.
  const guint ms = static_cast<guint>(std::max(1L, std::lround(seconds * 1000)));
  p.frameSource = g_timeout_add(ms, &Parts::onFrameTimer, &p);
}

void UIWindowGtk::cancelFrameTimer() {
  Parts& p = *parts_;
  if (p.frameSource) g_source_remove(p.frameSource);
  p.frameSource = 0;
}

void UIWindowGtk::startTickTimer(int intervalMs) {
  Parts& p = *parts_;
  // If the tick timer is already running, the new interval is ignored until stopTickTimer.
  if (!p.tickSource) p.tickSource = g_timeout_add(static_cast<guint>(intervalMs), &Parts::onTick, &p);
}

void UIWindowGtk::stopTickTimer() {
  Parts& p = *parts_;
  if (p.tickSource) g_source_remove(p.tickSource);
  p.tickSource = 0;
}

void UIWindowGtk::presentFrame(const gfx::Region& changed) {
  Parts& p = *parts_;
  if (!p.view) return;
  const float scale = getBackingScale();
  const gfx::IRect bounds = changed.getBounds();
  // The changed region is in device pixels and is turned into points, rounded outward. Example:
  // bounds from 11 to 35 at scale 2 become 5.5 to 17.5, then 5 to 18.
  const gfx::IRect points = gfx::Rect::MakeLTRB(bounds.left / scale, bounds.top / scale, bounds.right / scale,
                                                bounds.bottom / scale)
                                .roundOut();
  gtk_widget_queue_draw_area(p.view, points.left, points.top, points.width(), points.height());
}

void UIWindowGtk::installMenus(const boost::shared_ptr<MenuItem>& programMenu,
                               const boost::shared_ptr<MenuItem>& windowMenu) {
  Parts& p = *parts_;
  if (!p.window) return;
  p.clearMenus();
  // One accel group serves both menus, so the shortcuts of the never-shown program menu still work
  // in the window.
  p.accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(p.window), p.accelerators);
  if (programMenu) {
    p.programMenu = gtk_menu_new();
    // No container owns the program menu, so ref_sink takes its floating reference; clearMenus
    // gives it back.
    g_object_ref_sink(p.programMenu);
    gtk_menu_set_accel_group(GTK_MENU(p.programMenu), p.accelerators);
    gtk_parts::fillMenu(GTK_MENU_SHELL(p.programMenu), *programMenu, p.accelerators);
  }
  if (windowMenu) {
    p.menuBar = gtk_menu_bar_new();
    gtk_parts::fillMenu(GTK_MENU_SHELL(p.menuBar), *windowMenu, p.accelerators);
    // Packed at the start of the box, which puts the menu bar above the overlay packed at the end
    // in openWindow.
    gtk_box_pack_start(GTK_BOX(p.box), p.menuBar, FALSE, FALSE, 0);
    gtk_widget_show_all(p.menuBar);
  }
}

void UIWindowGtk::beginFileDrag(const std::vector<std::string>& paths) {
  Parts& p = *parts_;
  if (!p.view) return;
  // Kept until onDragDataGet hands these paths to the drop target.
  p.outgoingFiles = paths;
  GtkTargetList* targets = gtk_target_list_new(&kUriTarget, 1);
  GdkEvent* event = gtk_get_current_event();
  // Offers copy only, started by the primary button from the current event; -1,-1 lets GTK take
  // the start point itself.
  gtk_drag_begin_with_coordinates(p.view, targets, GDK_ACTION_COPY, GDK_BUTTON_PRIMARY, event, -1, -1);
  if (event) gdk_event_free(event);
  gtk_target_list_unref(targets);
}

double UIWindowGtk::monotonicSeconds() const {
  // Converts GLib's monotonic microseconds to seconds; for example, 2,500,000 µs becomes 2.5.
  return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC;
}

}  // namespace corvalynth::platform
