#pragma once

#include <memory>
#include <string>

namespace corvalynth::platform {

// What the program asks of the desktop: links, folders, the Trash and the two
// modal dialogs. The application installs one implementation at start-up
// (desktop/gtk); tests install the headless one (desktop/headless).
class DesktopServices {
 public:
  virtual ~DesktopServices() = default;

  // Opens a URL with the user's default handler. A text that is no valid URL
  // opens nothing; nothing is reported either way.
  virtual void openUrl(const std::wstring& url) = 0;

  // Opens an existing folder (links followed) in the file browser; anything
  // else is ignored. A status failure other than "not found" throws the
  // file-system library's error.
  virtual void revealPath(const std::string& path) = 0;

  // Moves a file or folder to the user's Trash; false when that is refused or
  // the path does not exist.
  virtual bool moveToTrash(const std::string& path) = 0;

  // A modal folder chooser (folders only, one item, new folders allowed,
  // confirm button "Open") starting in `startFolder` when that is a folder.
  // Returns the chosen folder, or "" when cancelled or when no window can be
  // shown. `parent` is the native view of the window it belongs to, or null.
  // Main thread only.
  virtual std::string chooseFolder(const std::wstring& title, const std::string& startFolder,
                                   void* parent = nullptr) = 0;

  // A modal message with one button "Ok"; returns once it is closed. Where no
  // window can be shown, both texts go to standard error. Main thread only.
  virtual void showMessageBox(const std::wstring& message, const std::wstring& informativeText) = 0;
};

// Replaces the services in use (main thread, normally once at start-up).
void installDesktopServices(std::shared_ptr<DesktopServices> services);

// The services installed; throws std::logic_error when none are.
DesktopServices& desktopServices();

// How a message box is shown without a window: its two texts, each on a line
// of standard error.
void writeMessageToStandardError(const std::wstring& message, const std::wstring& informativeText);

}  // namespace corvalynth::platform
