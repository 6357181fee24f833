#include "platform/Clipboard.h"

#include <utility>

namespace corvalynth::platform {

namespace {
std::shared_ptr<Clipboard> installedClipboard;
}

void installClipboard(std::shared_ptr<Clipboard> clipboard) {
  installedClipboard = std::move(clipboard);
}

std::wstring getClipboardText() {
  return installedClipboard ? installedClipboard->getText() : std::wstring();
}

bool setClipboardText(const std::wstring& text) {
  return installedClipboard && installedClipboard->setText(text);
}

}  // namespace corvalynth::platform
