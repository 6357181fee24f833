#pragma once

#include <map>
#include <string>

namespace corvalynth {

// The operating system's version: the numbers of the distribution's
// VERSION_ID in "/etc/os-release" ("12" is 12.0.0, "22.04" is 22.4.0); all 0
// when it names none.
struct OsVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

OsVersion osVersion();

// The human-readable system text for reports: the distribution's PRETTY_NAME
// and the kernel release, e.g. "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-13-amd64".
std::wstring osVersionString();

int getProcessId();

// False only when no process has this id; a process of another account counts
// as alive.
bool isProcessAlive(int pid);

// The program can always ask for administrator rights through the elevation
// launcher, so this answers true.
bool hasElevatedPrivileges();

// The desktop has no separate accessory mode; kept for the callers' sake.
void setActivationPolicy(bool regular);

// The desktop services below are defined by the platform library
// (platform/gtk): link corvalynth_platform_gtk to use them.

// Opens a URL with the user's default handler. A text that is no valid URL
// opens nothing; nothing is reported either way.
void openUrl(const std::wstring& url);

// Opens an existing folder (links followed) in the file browser; anything
// else is ignored. A status failure other than "not found" throws the
// file-system library's error.
void revealPath(const std::string& path);

// Moves a file or folder to the user's Trash; false when that is refused or
// the path does not exist.
bool moveToTrash(const std::string& path);

// In quiet mode no window is ever shown: the message box writes to standard
// error and the folder chooser answers "". The same holds without a display.
void setQuietMode(bool quiet);

// A modal folder chooser (folders only, one item, new folders allowed,
// confirm button "Open") starting in `startFolder` when that is a folder.
// Returns the chosen folder, or "" when cancelled. `parent` is the native
// view of the window it belongs to (a GtkWidget), or null.
std::string chooseFolder(const std::wstring& title, const std::string& startFolder, void* parent = nullptr);

// A modal message with one button "Ok"; returns once it is closed.
void showMessageBox(const std::wstring& message, const std::wstring& informativeText);

namespace detail {
// The KEY=VALUE pairs of an os-release file, quotes and escapes removed.
std::map<std::string, std::string> parseOsRelease(const std::string& text);
OsVersion osVersionFromRelease(const std::map<std::string, std::string>& release);
std::wstring osVersionText(const std::map<std::string, std::string>& release, const std::string& kernelRelease);
}  // namespace detail

}  // namespace corvalynth
