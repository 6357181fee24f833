// The workspace services of the desktop through GIO.
#include <gio/gio.h>

#include <boost/filesystem/operations.hpp>

#include "desktop/gtk/GObjectHolders.h"
#include "desktop/gtk/GtkDesktopServices.h"
#include "desktop/gtk/GtkStartup.h"
#include "sdk/src/common/util/TextUtils.h"

namespace corvalynth::platform {

namespace {

// Any launch error is caught in a holder and then dropped, so a missing handler or a failed launch
// reaches the caller as nothing at all.
void launchDefaultHandler(const char* uri) {
  // The started program gets the environment the user gave us.
  const GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
  // When OpenGL is turned off for GTK, GDK_GL is removed from the launch context, so the started
  // program does not inherit that variable.
  if (isOpenGlTurnedOffForGtk()) g_app_launch_context_unsetenv(context.get(), "GDK_GL");
  GErrorHolder ignored;
  g_app_info_launch_default_for_uri(uri, context.get(), ignored.out());
}

}  // namespace

void GtkDesktopServices::openUrl(const std::wstring& url) {
  const std::string text = wideToUtf8(url);
  // If the text does not parse as a URI, it is dropped silently and nothing is launched.
  if (g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) launchDefaultHandler(text.c_str());
}

void GtkDesktopServices::revealPath(const std::string& path) {
  // Only an existing directory is revealed. A plain file or a missing path returns without
  // launching anything.
  if (!boost::filesystem::is_directory(path)) return;
  const GObjectPtr<GFile> folder(g_file_new_for_path(path.c_str()));
  const GCharPtr uri(g_file_get_uri(folder.get()));
  launchDefaultHandler(uri.get());
}

bool GtkDesktopServices::moveToTrash(const std::string& path) {
  const GObjectPtr<GFile> item(g_file_new_for_path(path.c_str()));
  GErrorHolder ignored;
  // Returns true only when GIO moved the item to the trash. The error detail is thrown away.
  return g_file_trash(item.get(), nullptr, ignored.out()) != FALSE;
}

}  // namespace corvalynth::platform
