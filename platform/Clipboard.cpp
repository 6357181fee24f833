/*
 * Keeps one process-wide clipboard, an in-memory one until another is installed, and routes the
 * text helpers through whichever is installed.
 */
#include "platform/Clipboard.h"

#include <utility>

namespace corvalynth::platform {

namespace {
std::shared_ptr<Clipboard>& installed() {
  static std::shared_ptr<Clipboard> current = std::make_shared<MemoryClipboard>();
  return current;
}
}  // namespace

void installClipboard(std::shared_ptr<Clipboard> replacement) {
  // An empty pointer installs a fresh, empty MemoryClipboard, so clipboard() always has an object
  // to dereference.
  installed() = replacement ? std::move(replacement) : std::make_shared<MemoryClipboard>();
}

Clipboard& clipboard() {
  return *installed();
}

std::wstring getClipboardText() {
  return clipboard().getText();
}

bool setClipboardText(const std::wstring& text) {
  return clipboard().setText(text);
}

}  // namespace corvalynth::platform
