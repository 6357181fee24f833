// The workspace services of the desktop through GIO.
#include <gio/gio.h>

#include <boost/filesystem/operations.hpp>

#include "platform/gtk/GtkDesktopServices.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth::platform {

namespace {

// The launch error is freed unread, so a failed launch is silent and callers get no result.
void launchDefaultHandler(const char* uri) {
  GError* error = nullptr;
  g_app_info_launch_default_for_uri(uri, nullptr, &error);
  if (error) g_error_free(error);
}

}  // namespace

void GtkDesktopServices::openUrl(const std::wstring& url) {
  const std::string text = wideToUtf8(url);
  // Only text that g_uri_is_valid accepts is launched; for example, text without a scheme opens
  // nothing.
  if (g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) launchDefaultHandler(text.c_str());
}

void GtkDesktopServices::revealPath(const std::string& path) {
  // is_directory follows links and throws on status failures other than not found; files and
  // missing paths return without opening anything.
  if (!boost::filesystem::is_directory(path)) return;
  GFile* folder = g_file_new_for_path(path.c_str());
  // The folder is turned into a file URI and opened with the default handler, like a link.
  gchar* uri = g_file_get_uri(folder);
  launchDefaultHandler(uri);
  g_free(uri);
  g_object_unref(folder);
}

bool GtkDesktopServices::moveToTrash(const std::string& path) {
  GFile* item = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  // g_file_trash's boolean is the answer: a missing path or a refusal gives false, and the error
  // is freed unread.
  const bool moved = g_file_trash(item, nullptr, &error);
  if (error) g_error_free(error);
  g_object_unref(item);
  return moved;
}

}  // namespace corvalynth::platform
