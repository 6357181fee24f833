#pragma once

#include <string>
#include <vector>

#include "platform/DesktopServices.h"

namespace corvalynth::platform {

// Desktop services without a desktop, for tests: every request is recorded in
// order and nothing is opened or moved; dialogs answer what the test set up.
// A message box still reports its texts on standard error.
class HeadlessDesktopServices : public DesktopServices {
 public:
  struct Message {
    std::wstring message;
    std::wstring informativeText;
    bool operator==(const Message&) const = default;
  };

  void openUrl(const std::wstring& url) override;
  void revealPath(const std::string& path) override;
  bool moveToTrash(const std::string& path) override;
  std::string chooseFolder(const std::wstring& title, const std::string& startFolder, void* parent) override;
  void showMessageBox(const std::wstring& message, const std::wstring& informativeText) override;

  // What the program asked for.
  std::vector<std::wstring> openedUrls;
  std::vector<std::string> revealedPaths;
  std::vector<std::string> trashedPaths;
  std::vector<std::wstring> folderChooserTitles;
  std::vector<Message> messages;

  // The answers: moveToTrash's result, and the chosen folder ("" = cancelled).
  bool trashSucceeds = true;
  std::string chosenFolder;
};

}  // namespace corvalynth::platform
