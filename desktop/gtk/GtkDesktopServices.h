#pragma once

#include "platform/DesktopServices.h"

namespace corvalynth::platform {

// The desktop services on a Linux desktop: GIO for links, folders and the
// Trash (a URL or folder goes to the user's default handler as one argument,
// never through a shell), GTK for the dialogs. GTK is set up when the first
// dialog is shown, never before; in quiet mode (and without a display) no
// window is ever shown: the message box writes to standard error and the
// folder chooser answers "".
class GtkDesktopServices : public DesktopServices {
 public:
  explicit GtkDesktopServices(bool quiet) : quiet_(quiet) {}

  void openUrl(const std::wstring& url) override;
  void revealPath(const std::string& path) override;
  bool moveToTrash(const std::string& path) override;
  std::string chooseFolder(const std::wstring& title, const std::string& startFolder, void* parent) override;
  void showMessageBox(const std::wstring& message, const std::wstring& informativeText) override;

 private:
  // Sets GTK up on first need; false when no window can be shown.
  bool windowsAvailable() const;

  const bool quiet_;
};

}  // namespace corvalynth::platform
