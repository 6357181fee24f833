// The modal dialogs of the desktop services, as GTK dialogs.
#include <gtk/gtk.h>

#include <boost/filesystem/operations.hpp>

#include "desktop/gtk/GObjectHolders.h"
#include "desktop/gtk/GtkDesktopServices.h"
#include "desktop/gtk/GtkStartup.h"
#include "foundation/logging/CallbackBarrier.h"
#include "foundation/loop/MainThread.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth::platform {

namespace {

// Finds the window that holds a native view, so a dialog can be made transient for it. Returns
// null for a null pointer, for something that is not a widget, or for a widget that sits in no
// window; the dialog then opens without a parent.
GtkWindow* toplevelOf(void* nativeView) {
  if (!nativeView || !GTK_IS_WIDGET(nativeView)) return nullptr;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(nativeView));
  return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

}  // namespace

bool GtkDesktopServices::windowsAvailable() const {
  // Quiet mode short-circuits before startGtk, so no display is ever opened and GTK is never set
  // up.
  return !quiet_ && startGtk();
}

void GtkDesktopServices::showMessageBox(const std::wstring& message, const std::wstring& informativeText) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  if (!windowsAvailable()) {
    // Without windows the message and its detail go to standard error, and the call returns at
    // once.
    writeMessageToStandardError(message, informativeText);
    return;
  }
  // The "%s" format keeps any percent sign in the message from being read as a printf directive.
  // The box has no parent window.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                             wideToUtf8(message).c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", wideToUtf8(informativeText).c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Ok", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // Blocks in a nested main loop until the user answers. The response is not looked at, because
  // the only button is Ok.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

std::string GtkDesktopServices::chooseFolder(const std::wstring& title, const std::string& startFolder,
                                             void* parent) {
  CORVALYNTH_ASSERT_MAIN_THREAD();
  // Called from the program's own handlers: a failure is logged and counts as
  // a cancelled choice.
  return callbackBarrier(std::string(), [&] {
    std::string chosen;
    // A start folder that is missing or is not a folder leaves the chooser on its own default
    // location instead of failing.
    const bool startsInFolder = boost::filesystem::is_directory(startFolder);
    if (!windowsAvailable()) return chosen;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(wideToUtf8(title).c_str(), toplevelOf(parent),
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Cancel",
                                                    GTK_RESPONSE_CANCEL, "Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (startsInFolder) gtk_file_chooser_set_current_folder(chooser, startFolder.c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      // GCharPtr frees the g_malloc'ed filename. A null filename leaves the result empty, the same
      // as a cancelled choice.
      if (const GCharPtr name{gtk_file_chooser_get_filename(chooser)}) chosen = name.get();
    }
    gtk_widget_destroy(dialog);
    return chosen;
  });
}

}  // namespace corvalynth::platform
