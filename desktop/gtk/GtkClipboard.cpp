// The desktop's clipboard through GTK.
#include <cstdlib>

#include "desktop/gtk/GObjectHolders.h"
#include "desktop/gtk/GtkParts.h"
#include "foundation/logging/CallbackBarrier.h"
#include "platform/Clipboard.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth::platform::gtk_parts {

namespace {

GtkClipboard* desktopClipboard() {
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// Plain text on the CLIPBOARD selection.
class GtkClipboardText : public Clipboard {
 public:
  std::wstring getText() override {
    const GCharPtr text{gtk_clipboard_wait_for_text(desktopClipboard())};
    return text ? utf8ToWide(text.get()) : std::wstring();
  }

  bool setText(const std::wstring& text) override {
    const std::string bytes = wideToUtf8(text);
    GtkClipboard* clipboard = desktopClipboard();
    gtk_clipboard_set_text(clipboard, bytes.data(), static_cast<gint>(bytes.size()));
    // The text outlives the program: a clipboard manager may take it at exit.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return true;
  }
};

void storeAtExit() {
  callbackBarrier([] {
    if (gdk_display_get_default()) gtk_clipboard_store(desktopClipboard());
  });
}

}  // namespace

void installGtkClipboard() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  installClipboard(std::make_shared<GtkClipboardText>());
  std::atexit(storeAtExit);
}

}  // namespace corvalynth::platform::gtk_parts
