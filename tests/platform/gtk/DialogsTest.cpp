#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <boost/filesystem/operations.hpp>
#include <functional>

#include "platform/gtk/GObjectHolders.h"
#include "platform/gtk/GtkDesktopServices.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"
#include "tests/support/VirtualDisplay.h"

// Last: the X11 headers define macros (None, Status, …) that clash with others.
#include <gdk/gdkx.h>

namespace corvalynth::platform {
namespace {

// Plays the user: once a dialog is on screen, lets the test look at it, then
// gives it keyboard focus and presses `key` through the X server. A dialog
// still open long after that is closed by hand and counted as a failure.
class User {
 public:
  User(std::string key, std::function<void(GtkDialog*)> inspect) : key_(std::move(key)), inspect_(std::move(inspect)) {
    source_ = g_timeout_add(20, &User::poll, this);
  }
  ~User() {
    if (source_) g_source_remove(source_);
  }

  bool pressed() const { return pressed_; }

 private:
  static gboolean poll(gpointer data) {
    auto* self = static_cast<User*>(data);
    GtkDialog* dialog = self->visibleDialog();
    if (!dialog) return G_SOURCE_CONTINUE;
    if (!self->pressed_) {
      self->pressed_ = true;
      self->inspect_(dialog);
      gdk_display_sync(gdk_display_get_default());  // the server has mapped the window
      const std::string window = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(dialog))));
      EXPECT_EQ(test::runProcess({"/usr/bin/xdotool", "windowfocus", "--sync", window, "key", self->key_}), 0);
      self->deadline_ = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    } else if (g_get_monotonic_time() > self->deadline_) {
      ADD_FAILURE() << "the key did not close the dialog";
      gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);
    }
    return G_SOURCE_CONTINUE;
  }

  GtkDialog* visibleDialog() const {
    GtkDialog* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
      if (GTK_IS_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) found = GTK_DIALOG(item->data);
    }
    g_list_free(windows);
    return found;
  }

  std::string key_;
  std::function<void(GtkDialog*)> inspect_;
  guint source_ = 0;
  bool pressed_ = false;
  gint64 deadline_ = 0;
};

std::string buttonLabel(GtkDialog* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  return button ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

TEST(Dialogs, ShownAndAnsweredOnARealDisplay) {
  test::TempRoot root;
  // GTK keeps its connection to the display for the rest of the process, so
  // the server must outlive every later test of this program.
  static test::VirtualDisplay display;
  const std::string start = root.path("Plug-Ins");
  boost::filesystem::create_directories(start);
  GtkDesktopServices desktop(false);

  {
    std::string text, details, button;
    User user("Return", [&](GtkDialog* dialog) {
      gchar* value = nullptr;
      gchar* secondary = nullptr;
      g_object_get(dialog, "text", &value, "secondary-text", &secondary, nullptr);
      const platform::GCharPtr ownedValue(value), ownedSecondary(secondary);
      text = value ? value : "";
      details = secondary ? secondary : "";
      button = buttonLabel(dialog, GTK_RESPONSE_OK);
    });
    desktop.showMessageBox(L"Fatal error", L"We are sorry.\nUnknown error.");
    EXPECT_TRUE(user.pressed());
    EXPECT_EQ(text, "Fatal error");
    EXPECT_EQ(details, "We are sorry.\nUnknown error.");
    EXPECT_EQ(button, "Ok");
  }
  {
    std::string title, confirm;
    bool foldersOnly = false;
    User user("Escape", [&](GtkDialog* dialog) {
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      title = gtk_window_get_title(GTK_WINDOW(dialog));
      confirm = buttonLabel(dialog, GTK_RESPONSE_ACCEPT);
      foldersOnly = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER &&
                    !gtk_file_chooser_get_select_multiple(chooser) && gtk_file_chooser_get_create_folders(chooser);
    });
    EXPECT_EQ(desktop.chooseFolder(L"Choose the VST folder", start, nullptr), "");
    EXPECT_TRUE(user.pressed());
    EXPECT_EQ(title, "Choose the VST folder");
    EXPECT_EQ(confirm, "Open");
    EXPECT_TRUE(foldersOnly);
  }
  {
    // Confirmed at once: the chooser opened in the start folder.
    User user("Return", [](GtkDialog*) {});
    EXPECT_EQ(desktop.chooseFolder(L"Choose the VST folder", start, nullptr), start);
    EXPECT_TRUE(user.pressed());
  }
}

TEST(Dialogs, QuietModeShowsNoWindow) {
  test::TempRoot root;
  GdkDisplay* const before = gdk_display_get_default();
  GtkDesktopServices quiet(true);
  testing::internal::CaptureStderr();
  quiet.showMessageBox(L"Fatal error", L"We are sorry.\nUnknown error.");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fatal error\nWe are sorry.\nUnknown error.\n");
  EXPECT_EQ(quiet.chooseFolder(L"Choose", root.home(), nullptr), "");
  // GTK was not set up for it.
  EXPECT_EQ(gdk_display_get_default(), before);
}

}  // namespace
}  // namespace corvalynth::platform
