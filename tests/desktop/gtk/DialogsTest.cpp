/*
 * Tests GtkDesktopServices' message box and folder chooser on a virtual X display. A DialogDriver
 * answers each dialog with a key and copies out what the dialog showed. A second test checks that
 * quiet mode writes the message to stderr and leaves GDK's default display as it was.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <boost/filesystem/operations.hpp>

#include "desktop/gtk/GObjectHolders.h"
#include "desktop/gtk/GtkDesktopServices.h"
#include "tests/desktop/gtk/DialogDriver.h"
#include "tests/support/TempRoot.h"
#include "tests/support/VirtualDisplay.h"

namespace corvalynth::platform {
namespace {

std::string buttonLabel(GtkDialog* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  // An empty string when the dialog has no button for that response.
  return button ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

TEST(Dialogs, ShownAndAnsweredOnARealDisplay) {
  test::TempRoot root;
  // GTK keeps its connection to the display for the rest of the process, so
  // the server must outlive every later test of this program.
  static test::VirtualDisplay display;
  const std::string start = root.path("Plug-Ins");
  boost::filesystem::create_directories(start);
  // False here and true in the quiet test below, which shows no window.
  GtkDesktopServices desktop(false);

  {
    std::string text, details, button;
    // The lambda runs while the dialog is still on screen, so the texts are copied out before
    // Return closes it.
    test::DialogDriver user("Return", [&](GtkDialog* dialog) {
      gchar* value = nullptr;
      gchar* secondary = nullptr;
      g_object_get(dialog, "text", &value, "secondary-text", &secondary, nullptr);
      // g_object_get returns newly allocated copies of string properties, so they are held for the
      // rest of the lambda.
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
    // Escape cancels the chooser, which must then answer an empty path.
    test::DialogDriver user("Escape", [&](GtkDialog* dialog) {
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      title = gtk_window_get_title(GTK_WINDOW(dialog));
      confirm = buttonLabel(dialog, GTK_RESPONSE_ACCEPT);
      // Folder mode, a single selection, and a button to make new folders.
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
    test::DialogDriver user("Return", [](GtkDialog*) {});
    // start was created above, so the chooser can open in it and Return accepts it unchanged.
    EXPECT_EQ(desktop.chooseFolder(L"Choose the VST folder", start, nullptr), start);
    EXPECT_TRUE(user.pressed());
  }
}

TEST(Dialogs, QuietModeShowsNoWindow) {
  test::TempRoot root;
  // Recorded first, so the last check can show that quiet mode did not open a display.
  GdkDisplay* const before = gdk_display_get_default();
  GtkDesktopServices quiet(true);
  testing::internal::CaptureStderr();
  quiet.showMessageBox(L"Fatal error", L"We are sorry.\nUnknown error.");
  // Title and message each end with a newline.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fatal error\nWe are sorry.\nUnknown error.\n");
  // No driver is running here, so this call has to return on its own.
  EXPECT_EQ(quiet.chooseFolder(L"Choose", root.home(), nullptr), "");
  // GTK was not set up for it.
  EXPECT_EQ(gdk_display_get_default(), before);
}

}  // namespace
}  // namespace corvalynth::platform
