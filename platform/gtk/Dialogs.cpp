// The modal dialogs of the operating-system helpers, as GTK dialogs. Without a
// display, or in quiet mode (where GTK is never set up), no window is shown.
#include <gtk/gtk.h>

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <iostream>

#include "foundation/ErrorHandler.h"
#include "foundation/OsHelpers.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth {

namespace {

// Atomic, so setting it from another thread is no data race; when set, windowsAvailable answers
// false without touching GTK.
std::atomic<bool> quietMode{false};

// Sets GTK up on first need (main thread only); false when no window can be shown.
bool windowsAvailable() {
  // The short circuit means gtk_init_check is never called in quiet mode; otherwise it fails when
  // no display can be opened.
  return !quietMode && gtk_init_check(nullptr, nullptr);
}

GtkWindow* toplevelOf(void* nativeView) {
  // Only a real GtkWidget is walked to its toplevel, and a toplevel that is not a GtkWindow gives
  // null, so the dialog gets no parent window.
  if (!nativeView || !GTK_IS_WIDGET(nativeView)) return nullptr;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(nativeView));
  return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

}  // namespace

void setQuietMode(bool quiet) {
  quietMode = quiet;
}

void showMessageBox(const std::wstring& message, const std::wstring& informativeText) {
  const std::string text = wideToUtf8(message);
  const std::string details = wideToUtf8(informativeText);
  // Without windows both texts go to standard error, one line each.
  if (!windowsAvailable()) {
    std::cerr << text << "\n" << details << std::endl;
    return;
  }
  // "%s" keeps any percent sign in the message from being read as a format directive; the only
  // button is the "Ok" added below.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                             text.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", details.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Ok", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // Blocks until the dialog answers or is closed; the widget is destroyed only afterwards.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

std::string chooseFolder(const std::wstring& title, const std::string& startFolder, void* parent) {
  std::string chosen;
  try {
    // Checked before windowsAvailable: a status failure other than not found throws, and the catch
    // below logs it and returns "".
    const bool startsInFolder = boost::filesystem::is_directory(startFolder);
    if (!windowsAvailable()) return chosen;
    // toplevelOf(parent) makes the chooser belong to the caller's window when one is found.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(wideToUtf8(title).c_str(), toplevelOf(parent),
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Cancel",
                                                    GTK_RESPONSE_CANCEL, "Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    // Local only, so gtk_file_chooser_get_filename yields a local path.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (startsInFolder) gtk_file_chooser_set_current_folder(chooser, startFolder.c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // Any response other than Open leaves chosen empty; the returned name is copied and then
    // released with g_free, and a null name also leaves it empty.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
        chosen = name;
        g_free(name);
      }
    }
    gtk_widget_destroy(dialog);
  } catch (const std::exception& e) {
    logException(e);
    chosen.clear();
  } catch (...) {
    logUnknownException();
    chosen.clear();
  }
  return chosen;
}

}  // namespace corvalynth
