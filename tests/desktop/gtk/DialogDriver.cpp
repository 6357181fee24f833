/*
 * Answers a modal dialog from a 20 ms GLib timeout. Each poll looks for a mapped toplevel dialog.
 * On first sight it runs the test's inspect callback, focuses the dialog's X window, sends the key
 * with xdotool and sets a deadline. A dialog still mapped past that deadline gets a delete-event
 * response and a recorded failure on every later poll. The timeout lives until the destructor
 * removes it.
 */
#include "tests/desktop/gtk/DialogDriver.h"

#include <gtest/gtest.h>

#include "tests/support/CaseTimeLimit.h"
#include "tests/support/ChildProcess.h"

// Last: the X11 headers define macros (None, Status, …) that clash with others.
#include <gdk/gdkx.h>

namespace corvalynth::test {

DialogDriver::DialogDriver(std::string key, std::function<void(GtkDialog*)> inspect)
    : key_(std::move(key)), inspect_(std::move(inspect)) {
  source_ = g_timeout_add(20, &DialogDriver::poll, this);
}

DialogDriver::~DialogDriver() {
  if (source_) g_source_remove(source_);
}

gboolean DialogDriver::poll(gpointer data) {
  auto* self = static_cast<DialogDriver*>(data);
  GtkDialog* dialog = self->visibleDialog();
  if (!dialog) return G_SOURCE_CONTINUE;
  if (!self->pressed_) {
    self->pressed_ = true;
    self->inspect_(dialog);
    gdk_display_sync(gdk_display_get_default());  // the server has mapped the window
    const std::string window = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(dialog))));
    EXPECT_EQ(runProcess({"/usr/bin/xdotool", "windowfocus", "--sync", window, "key", self->key_}), 0);
    // g_get_monotonic_time counts microseconds, so the wait limit is converted to match.
    self->deadline_ = g_get_monotonic_time() + std::chrono::microseconds(eventWaitLimit()).count();
  } else if (g_get_monotonic_time() > self->deadline_) {
    ADD_FAILURE() << "the key did not close the dialog";
    gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);
  }
  return G_SOURCE_CONTINUE;
}

GtkDialog* DialogDriver::visibleDialog() const {
  GtkDialog* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    // Later matches overwrite earlier ones, so the last mapped dialog in the toplevel list wins.
    if (GTK_IS_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) found = GTK_DIALOG(item->data);
  }
  g_list_free(windows);
  return found;
}

}  // namespace corvalynth::test
