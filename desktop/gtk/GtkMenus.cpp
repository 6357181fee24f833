// Menus of the GTK window: MenuItem trees as GTK menus with accelerators.
#include <boost/weak_ptr.hpp>

#include "desktop/gtk/GtkParts.h"
#include "foundation/logging/CallbackBarrier.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth::platform::gtk_parts {

namespace {

// Turns a key-equivalent character into a GDK keyval. Control characters and the private-use
// navigation codes listed below map to named keys. The 24 codes from kFunctionKeyF1 map to F1
// through F24; for example, kFunctionKeyF1 + 4 gives GDK_KEY_F5. Any other character goes through
// its Unicode keyval.
guint keyOfCharacter(char32_t c) {
  switch (c) {
    case 0x08: return GDK_KEY_BackSpace;
    case 0x09: return GDK_KEY_Tab;
    case 0x0D: return GDK_KEY_Return;
    case 0x1B: return GDK_KEY_Escape;
    case 0x7F: return GDK_KEY_Delete;
    case 0xF700: return GDK_KEY_Up;
    case 0xF701: return GDK_KEY_Down;
    case 0xF702: return GDK_KEY_Left;
    case 0xF703: return GDK_KEY_Right;
    case 0xF727: return GDK_KEY_Insert;
    case 0xF729: return GDK_KEY_Home;
    case 0xF72B: return GDK_KEY_End;
    case 0xF72C: return GDK_KEY_Page_Up;
    case 0xF72D: return GDK_KEY_Page_Down;
    default: break;
  }
  if (c >= kFunctionKeyF1 && c < kFunctionKeyF1 + 24) return GDK_KEY_F1 + (c - kFunctionKeyF1);
  return gdk_unicode_to_keyval(c);
}

// The data is the heap weak_ptr made in makeItem. lock() fails once the MenuItem is gone, so
// activating a stale menu does nothing.
void activateItem(GtkMenuItem*, gpointer data) {
  callbackBarrier([data] {
    if (const auto item = static_cast<boost::weak_ptr<MenuItem>*>(data)->lock()) item->activate();
  });
}

// Destroy notify of the activate closure: it frees the weak_ptr when the handler is disconnected
// or the widget is finalized, so each item's pointer is freed exactly once.
void forgetItem(gpointer data, GClosure*) {
  delete static_cast<boost::weak_ptr<MenuItem>*>(data);
}

// A separator takes no title and no accelerator. An item with children becomes a submenu with no
// activate handler of its own, so only leaf items fire.
GtkWidget* makeItem(const boost::shared_ptr<MenuItem>& item, GtkAccelGroup* accelerators) {
  if (item->getType() == MenuItem::kSeparator) return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_label(wideToUtf8(item->getTitle()).c_str());
  guint key = 0;
  GdkModifierType modifiers{};
  if (acceleratorOf(*item, &key, &modifiers)) {
    gtk_widget_add_accelerator(widget, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
  }
  if (!item->getItems().empty()) {
    GtkWidget* submenu = gtk_menu_new();
    // The submenu shares the caller's accel group, so its shortcuts are shown and work like those
    // of the top level.
    gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
    fillMenu(GTK_MENU_SHELL(submenu), *item, accelerators);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
  } else {
    g_signal_connect_data(widget, "activate", G_CALLBACK(activateItem), new boost::weak_ptr<MenuItem>(item),
                          forgetItem, GConnectFlags(0));
  }
  return widget;
}

}  // namespace

bool acceleratorOf(const MenuItem& item, guint* key, GdkModifierType* modifiers) {
  const MenuKeyEquivalent equivalent = menuKeyEquivalent(item);
  // A key name of several characters ("pause", "num 0") is no key of its own.
  if (equivalent.key.size() != 1) return false;
  *key = keyOfCharacter(equivalent.key.front());
  // A character without a usable GDK keyval gives no accelerator.
  if (*key == 0 || *key == GDK_KEY_VoidSymbol) return false;
  int mask = 0;
  // Maps the Mac modifier names to Linux ones: Command becomes Control, Option becomes Alt (MOD1),
  // and the Mac's Control becomes Super.
  if (equivalent.modifierMask & kMenuShiftMask) mask |= GDK_SHIFT_MASK;
  if (equivalent.modifierMask & kMenuCommandMask) mask |= GDK_CONTROL_MASK;
  if (equivalent.modifierMask & kMenuOptionMask) mask |= GDK_MOD1_MASK;
  if (equivalent.modifierMask & kMenuControlMask) mask |= GDK_SUPER_MASK;
  *modifiers = static_cast<GdkModifierType>(mask);
  return true;
}

void fillMenu(GtkMenuShell* shell, const MenuItem& root, GtkAccelGroup* accelerators) {
  for (const auto& child : root.getItems()) {
    // Null children are skipped. Each item is shown as it is appended, because the shells are not
    // always shown with show_all.
    if (!child) continue;
    GtkWidget* widget = makeItem(child, accelerators);
    gtk_menu_shell_append(shell, widget);
    gtk_widget_show(widget);
  }
}

}  // namespace corvalynth::platform::gtk_parts
