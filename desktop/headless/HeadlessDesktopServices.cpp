/*
 * Records each desktop request in its own vector in call order, for a test to inspect. Trash and
 * folder requests are answered with the preset trashSucceeds and chosenFolder.
 */
#include "desktop/headless/HeadlessDesktopServices.h"

namespace corvalynth::platform {

void HeadlessDesktopServices::openUrl(const std::wstring& url) {
  openedUrls.push_back(url);
}

void HeadlessDesktopServices::revealPath(const std::string& path) {
  revealedPaths.push_back(path);
}

bool HeadlessDesktopServices::moveToTrash(const std::string& path) {
  trashedPaths.push_back(path);
  return trashSucceeds;
}

// The start folder and the parent are ignored; only the title is recorded.
std::string HeadlessDesktopServices::chooseFolder(const std::wstring& title, const std::string&, void*) {
  folderChooserTitles.push_back(title);
  return chosenFolder;
}

void HeadlessDesktopServices::showMessageBox(const std::wstring& message, const std::wstring& informativeText) {
  messages.push_back({message, informativeText});
  writeMessageToStandardError(message, informativeText);
}

}  // namespace corvalynth::platform
